/* vesk.h -- public C interface of libvesk, the map-script virtual machine.
 * Records keep the field order of the machine's own layout; hosts read some of them in place. */
#ifndef VESK_H
#define VESK_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#if defined(VESK_BUILDING)
#define VESK_API __attribute__((visibility("default")))
#else
#define VESK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Limits of the machine. */
enum {
    VESK_STACK_SIZE = 256,
    VESK_LANES = 28,
    VESK_MESSAGE_SIZE = 512, /* 511 characters plus NUL */
    VESK_BUCKETS = 4096,
    VESK_HANDLE_ID_BUCKETS = 256,
    VESK_TOKEN_SIZE = 16384, /* token buffer; a token holds at most 16383 characters */
    VESK_CONTEXT_SIZE = 128
};

/* Base kinds: a built-in type's index in vesk_types. */
enum {
    VESK_TINTEGER = 0,
    VESK_TREAL = 1,
    VESK_TSTRING = 2,
    VESK_TBOOLEAN = 3,
    VESK_TCODE = 4,
    VESK_THANDLE = 5,
    VESK_TCFUNCTION = 6,
    VESK_NUM_BASE_TYPES = 7
};

typedef struct vesk_state_s vesk_state_t;
typedef struct vesk_token_s vesk_token_t;
typedef struct vesk_coroutine_s vesk_coroutine_t;

/* A host function: natives get their own name, cfunctions the name they were called by (may be NULL).
 * It returns how many results it pushed. */
typedef int (*vesk_cfunction_t)(vesk_state_t *state, const char *name);

typedef struct vesk_type_s {
    struct vesk_type_s *base; /* type it extends; NULL for the built-ins */
    struct vesk_type_s *next; /* next user type of the state */
    const char *name;
} vesk_type_t;

/* Shared by every copy of a handle value. A light record (host object never freed by the machine)
 * starts with holders 1 and is itself freed with its last reference; an owned record starts with 0. */
typedef struct vesk_handle_s {
    uint32_t holders;   /* holders beyond the first (light: holders in all) */
    uint32_t blob_size; /* size of an owned blob, 0 otherwise */
    uint32_t blob_id;   /* serial of an owned blob */
    int32_t invalid;    /* the owned blob was invalidated */
    vesk_type_t *type;  /* type the handle was created with */
    uint8_t light;
} vesk_handle_t;

typedef struct vesk_variable_s vesk_variable_t;
typedef struct vesk_element_s vesk_element_t;

typedef struct vesk_value_s {
    vesk_type_t *type;  /* NULL: untyped */
    void *data;         /* NULL: null */
    vesk_handle_t *handle;
    uint8_t constant;
    uint8_t array;
    vesk_variable_t *locals; /* callee slot: the call's parameters and locals */
    int32_t return_mark;     /* callee slot: index where results begin, -1 for none */
    uint8_t returning;       /* callee slot: a return statement has run */
    uint8_t exit;            /* callee slot: an exitwhen fired in a nested block */
    uint8_t perplayer_call;  /* callee slot: made while a lane player was current */
    vesk_element_t *elements;
    struct vesk_value_s *lanes; /* VESK_LANES values, or NULL */
    /* Hash index over `elements`, built once a lookup has to scan a long list; owned by the value
     * and freed with its elements. The list stays authoritative: code that builds a list by hand
     * leaves this NULL and the index is rebuilt when needed. */
    void *element_index;
} vesk_value_t;

struct vesk_variable_s {
    vesk_variable_t *next;
    vesk_variable_t *hash_next;
    const char *name; /* shared with the declaring token */
    vesk_value_t value;
};

struct vesk_element_s {
    vesk_element_t *next;
    int32_t index;
    vesk_value_t value;
};

typedef struct vesk_param_s {
    struct vesk_param_s *next;
    vesk_type_t *type;
    const char *name;
} vesk_param_t;

typedef struct vesk_program_s {
    struct vesk_program_s *next;
    vesk_token_t *tokens;
} vesk_program_t;

typedef struct vesk_missing_s {
    struct vesk_missing_s *next;
    char name[]; /* inline, NUL-terminated */
} vesk_missing_t;

typedef struct vesk_function_s {
    vesk_param_t *params;
    vesk_type_t *return_type; /* NULL for nothing or an undeclared type */
    struct vesk_function_s *next;
    struct vesk_function_s *hash_next;
    const char *name;        /* the declaration token's text */
    vesk_token_t *body;      /* first statement */
    vesk_cfunction_t host_function;
    uint32_t always_mask;    /* FourCC swap masks */
    uint32_t ifcode_mask;
    uint8_t native;
    void *compiled; /* the machine's compiled forms of the function; NULL until it first runs */
} vesk_function_t;

/* The 128-byte event context, read by the host at fixed offsets. */
typedef struct vesk_context_s {
    void *trigger;          /* 0 */
    void *unit;             /* 8 */
    void *enum_unit;        /* 16 */
    void *object;           /* 24 */
    void *filter_unit;      /* 32 */
    void *object2;          /* 40 */
    uint32_t word;          /* 48 */
    uint32_t value;         /* 52 */
    uint32_t event_id;      /* 56 */
    uint8_t data[8];        /* 60 */
    uint8_t extra[8];       /* 68 */
    uint8_t extra_present;  /* 76 */
    void *player;           /* 80 triggering player */
    void *current_player;   /* 88 */
    void *timer;            /* 96 */
    void *region;           /* 104 */
    uint32_t timer_serial;  /* 112 */
    uint8_t check_timer;    /* 116 */
    vesk_function_t *thread_function; /* 120 */
} vesk_context_t;

/* A coroutine's frame. Frames own their locals; a stack slot pointing at them is cleared before
 * a frame is freed. */
typedef struct vesk_frame_s {
    struct vesk_frame_s *next; /* the frame below */
    int32_t kind;              /* 0 call, 1 block, 2 loop, 3 condition result */
    vesk_function_t *function;
    vesk_token_t *pc;
    vesk_token_t *block;
    vesk_variable_t *locals;
    int32_t passes;
    uint8_t condition_call;
    uint8_t negated;
    uint32_t mask;
} vesk_frame_t;

struct vesk_coroutine_s {
    vesk_coroutine_t *next;
    vesk_state_t *state; /* the coroutine's own state copy */
    vesk_frame_t *frames; /* innermost first */
    uint32_t wake_time;
    uint8_t sleeping;
    uint8_t done;
    int32_t saved_loop_index;
    uint8_t saved_index_valid;
    jmp_buf unwind;
    uint8_t in_step;
};

struct vesk_state_s {
    vesk_variable_t *globals;
    vesk_variable_t *global_buckets[VESK_BUCKETS];
    vesk_type_t *types;
    vesk_function_t *functions;
    vesk_function_t *function_buckets[VESK_BUCKETS];
    vesk_program_t *programs;
    vesk_value_t stack[VESK_STACK_SIZE];
    uint32_t top;
    vesk_value_t *base; /* frame base: callee slot of the innermost call */
    vesk_context_t context;
    vesk_state_t *root;
    vesk_coroutine_t *coroutines_head;
    vesk_coroutine_t *coroutines_tail;
    vesk_coroutine_t *running;
    uint8_t halt;
    vesk_missing_t *missing;
    uint8_t error;
    char message[VESK_MESSAGE_SIZE];
    const char *native_name;
    vesk_function_t *function;
    jmp_buf unwind;
    uint8_t in_protected;
    uint32_t owned_handle_counter;
    vesk_value_t *handle_ids; /* VESK_HANDLE_ID_BUCKETS values, allocated on first use */
    /* Root only: variable nodes of finished calls, kept for the parameters of the next ones and
     * given back to the host by vesk_close. */
    vesk_variable_t *spare_variables;
};

/* Host record: 15 slots in this order. */
typedef struct vesk_native_s {
    const char *name; /* NULL ends the table */
    vesk_cfunction_t function;
} vesk_native_t;

typedef struct vesk_swap_s {
    const char *name; /* NULL ends the table */
    uint32_t always_mask;
    uint32_t ifcode_mask;
} vesk_swap_t;

typedef struct vesk_host_s {
    void *(*host_alloc)(size_t size); /* must return zero-filled memory */
    void (*host_free)(void *memory);
    uint32_t (*host_time)(void);
    void *(*host_readfile)(const char *name, uint32_t *size);
    const vesk_native_t *host_natives;
    const vesk_swap_t *host_swaps;
    void *(*host_player)(int slot);
    void (*host_error)(const char *message);
    int (*host_encodehandle)(const char *type_name, void *object, uint32_t *id);
    void *(*host_decodehandle)(const char *type_name, uint32_t id);
    int (*host_handleid)(void *object);
    void (*host_tracecoroutine)(vesk_state_t *root, vesk_coroutine_t *coroutine, void *trigger,
                                const char *function_name, const char *event, uint32_t now,
                                uint32_t wake_time, int sleeping, int done);
    int (*host_timercurrent)(void *timer, uint32_t serial, uint32_t current_serial);
    void (*host_globalchanged)(const char *name, float old_value, float new_value);
    void (*host_traceai)(vesk_state_t *state, vesk_coroutine_t *coroutine, const char *function_name,
                         const char *event);
} vesk_host_t;

/* Lexer record. */
typedef struct vesk_lexer_s {
    const char *cursor;     /* next unread character */
    const char *start;      /* start of the text, for line numbers */
    const char *delimiters; /* single-character delimiters */
    uint8_t error;          /* parsing failed */
    uint8_t strip_quotes;   /* string and FourCC tokens come without their quotes */
} vesk_lexer_t;

/* Token kinds and flags of the declaration trees. */
enum {
    VESK_TOKEN_FUNCTION = 2,
    VESK_TOKEN_TYPEDEF = 3,
    VESK_TOKEN_VARDECL = 4,
    VESK_TOKEN_GLOBAL = 5,
    VESK_TOKEN_IDENTIFIER = 6,
    VESK_TOKEN_ARRAY = 7,
    VESK_TOKEN_CALL = 8,
    VESK_TOKEN_INTEGER = 9,
    VESK_TOKEN_REAL = 10,
    VESK_TOKEN_STRING = 11,
    VESK_TOKEN_FOURCC = 12,
    VESK_TOKEN_BOOLEAN = 13,
    VESK_TOKEN_IF = 14,
    VESK_TOKEN_SET = 15,
    VESK_TOKEN_LOOP = 16,
    VESK_TOKEN_BRANCH = 17, /* elseif (with condition) or else */
    VESK_TOKEN_EXITWHEN = 18,
    VESK_TOKEN_RETURN = 19,
    VESK_TOKEN_LOGIC = 20
};
enum {
    VESK_FLAG_NATIVE = 1,
    VESK_FLAG_CONSTANT = 2,
    VESK_FLAG_ARRAY = 4,
    VESK_FLAG_FUNCREF = 8,
    VESK_FLAG_DEBUG = 16
};

struct vesk_token_s {
    uint32_t line;
    char *text;  /* standard-library heap copies */
    char *text2;
    int32_t kind;
    int32_t flags;
    vesk_token_t *value;       /* declaration initializer; value of set */
    vesk_token_t *body;        /* body; return expression; next array dimension */
    vesk_token_t *next;        /* next in its list */
    vesk_token_t *args;        /* arguments, operands, parameters */
    vesk_token_t *condition;
    vesk_token_t *next_branch;
    vesk_token_t *index;
    /* Evaluator caches, zero in a new token and filled on first evaluation: the literal's value
     * (integer value or real bits), the operator a call names, and the value-stack slots the
     * expression takes, and where the name it uses was found last. They never change what the
     * token means. */
    uint32_t cache_literal;
    uint8_t cache_flags;
    int8_t cache_operator;
    uint16_t cache_need;
    uint32_t cache_bucket;
    uint8_t cache_form;        /* the operator's operands are integer variables or literals */
    uint8_t cache_reserved[3];
    const char *cache_local;   /* the name pointer of the local found last */
    const void *cache_chain;   /* the global bucket's head when cache_global was found */
    void *cache_global;        /* a loop token: its plan (vesk_eval_loop.cpp) */
};

/* Parse and check error codes. */
enum {
    VESK_ERR_SYNTAX = 0,
    VESK_ERR_EXP_THEN = 1,
    VESK_ERR_EXP_ENDIF = 2,
    VESK_ERR_EXP_ENDLOOP = 3,
    VESK_ERR_EXP_EXTENDS = 4,
    VESK_ERR_EXP_FUNCTION = 5,
    VESK_ERR_EXP_STATEMENT = 6,
    VESK_ERR_EXP_VAR_NAME = 7,
    VESK_ERR_EXP_FUNC_NAME = 8,
    VESK_ERR_EXP_TYPE = 9,
    VESK_ERR_UNDECLARED_IDENTIFIER = 10,
    VESK_ERR_REDEFINITION = 11,
    VESK_ERR_ARG_COUNT = 12,
    VESK_ERR_UNKNOWN = 13,
    VESK_ERR_NONE = 14 /* a script parsed without error */
};

typedef struct vesk_parse_error_s {
    int32_t code;
    int32_t line;
} vesk_parse_error_t;

typedef struct vesk_syntax_s {
    const char *delimiters;
    vesk_token_t *(*parse)(vesk_lexer_t *lexer);
} vesk_syntax_t;

/* Checker input and output. */
typedef struct vesk_script_s {
    const char *text; /* need not be NUL-terminated */
    uint32_t length;
} vesk_script_t;

typedef struct vesk_check_error_s {
    int32_t code;
    int32_t script;
    int32_t line;
    char name[64];
} vesk_check_error_t;

/* Listing buffer. */
typedef struct vm_buffer_s {
    char *data;
    uint32_t writecount;
    uint32_t buffersize;
} vm_buffer_t;

/* ---- values, types, handles and state ---- */
VESK_API extern vesk_type_t vesk_types[VESK_NUM_BASE_TYPES];
VESK_API extern vesk_host_t vesk_host;

VESK_API void vesk_sethost(const vesk_host_t *host);
VESK_API vesk_state_t *vesk_newstate(void);
VESK_API void vesk_close(vesk_state_t *state);
VESK_API vesk_state_t *vesk_getroot(vesk_state_t *state);
VESK_API void *vesk_alloc(size_t size);
VESK_API void vesk_free(void *memory);
VESK_API int vesk_checktype(const vesk_value_t *value, int kind);
VESK_API int is_handle_convertible(const vesk_type_t *type, const vesk_type_t *other);
VESK_API void vesk_rterror(vesk_state_t *state, const char *message);
VESK_API int vesk_rterror_pending(vesk_state_t *state);
VESK_API const char *vesk_rterror_message(vesk_state_t *state);
VESK_API void vesk_rterror_clear(vesk_state_t *state);
VESK_API int vesk_missingcount(vesk_state_t *state);
VESK_API const char *vesk_missingname(vesk_state_t *state, int i);

/* ---- source cleaning and lexer ---- */
VESK_API extern const char *const vesk_reserved[];
VESK_API void vesk_cleansource(char *text);
VESK_API void vesk_remove_comments(char *text);
VESK_API void vesk_remove_bom(char *text);
VESK_API void vesk_remove_quotes(char *text, char quote);
VESK_API void removeDoubleBackslashes(char *text);
VESK_API const char *parse_token(vesk_lexer_t *lexer);
VESK_API const char *vklex_parse_token(vesk_lexer_t *lexer);
VESK_API const char *peek_token(vesk_lexer_t *lexer);
VESK_API int eat_token(vesk_lexer_t *lexer, const char *text);
VESK_API char *read_identifier(vesk_lexer_t *lexer);
VESK_API void parser_error(vesk_lexer_t *lexer);
VESK_API void parser_throw(void);
VESK_API uint32_t parser_line_at(const char *start, const char *position);
VESK_API uint32_t parser_next_line(vesk_lexer_t *lexer);
VESK_API int is_integer(const char *text);
VESK_API int is_float(const char *text);
VESK_API int is_fourcc(const char *text);
VESK_API int is_string(const char *text);
VESK_API int is_identifier(const char *text);
VESK_API int is_comma(const char *text);
VESK_API int is_multiplicative_operator(const char *text);
VESK_API int is_additive_operator(const char *text);
VESK_API int is_compare_operator(const char *text);
VESK_API int is_logic_operator(const char *text);
VESK_API const char *vesk_getoperator(const char *symbol);
VESK_API const void *find_in_array(const void *records, size_t stride, const char *text);
VESK_API const char *parse_segment(const char **cursor);
VESK_API const char *parse_segment2(const char **cursor);

/* ---- parser ---- */
VESK_API extern vesk_parse_error_t vesk_parse_error;
VESK_API extern const vesk_syntax_t vesk_syntax[2];
VESK_API vesk_token_t *VESK_ParseTokens(vesk_lexer_t *lexer);
VESK_API void VESK_FreeTokens(vesk_token_t *tokens);
VESK_API vesk_token_t *alloc_token(int kind);
VESK_API vesk_token_t *alloc_ident_token(vesk_lexer_t *lexer, int kind);
VESK_API vesk_token_t *parse_operator_token(vesk_lexer_t *lexer);
VESK_API vesk_token_t *keyword_globals(vesk_lexer_t *lexer);
VESK_API vesk_token_t *keyword_function(vesk_lexer_t *lexer);
VESK_API vesk_token_t *keyword_type(vesk_lexer_t *lexer);
VESK_API vesk_token_t *keyword_native(vesk_lexer_t *lexer);
VESK_API vesk_token_t *keyword_constant(vesk_lexer_t *lexer);
VESK_API vesk_token_t *statement_set(vesk_lexer_t *lexer);
VESK_API vesk_token_t *statement_call(vesk_lexer_t *lexer);
VESK_API vesk_token_t *statement_local(vesk_lexer_t *lexer);
VESK_API vesk_token_t *statement_if(vesk_lexer_t *lexer);
VESK_API vesk_token_t *statement_loop(vesk_lexer_t *lexer);
VESK_API vesk_token_t *statement_return(vesk_lexer_t *lexer);
VESK_API vesk_token_t *statement_exitwhen(vesk_lexer_t *lexer);
VESK_API vesk_token_t *statement_debug(vesk_lexer_t *lexer);
VESK_API vesk_token_t *parse_function_decl(vesk_lexer_t *lexer);
VESK_API vesk_token_t *parse_logical_expression(vesk_lexer_t *lexer);
VESK_API vesk_token_t *parse_logic_chain(vesk_lexer_t *lexer);
VESK_API vesk_token_t *parse_comparison_expression(vesk_lexer_t *lexer);
VESK_API vesk_token_t *parse_multiplicative_expression(vesk_lexer_t *lexer);
VESK_API vesk_token_t *read_single_identifier(vesk_lexer_t *lexer);
VESK_API int vesk_find_integer_call_constant(const char *text, size_t length, const char *name,
                                             const char *function, int32_t *out);

/* ---- checker ---- */
VESK_API int vesk_check(const vesk_script_t *scripts, int count, vesk_check_error_t *records, int capacity);
VESK_API const char *vesk_checkname(int code);

/* ---- host record and value-stack interface ---- */
VESK_API extern void *currentplayer;
VESK_API extern void *currentunit;
VESK_API extern void *currentenumunit;
VESK_API extern void *currentenumplayer;

VESK_API int vesk_pushnull(vesk_state_t *state);
VESK_API int vesk_pushinteger(vesk_state_t *state, int value);
VESK_API int vesk_pushnumber(vesk_state_t *state, float value);
VESK_API int vesk_pushboolean(vesk_state_t *state, int value);
VESK_API int vesk_pushstring(vesk_state_t *state, const char *text);
VESK_API int vesk_pushstringlen(vesk_state_t *state, const char *text, size_t length);
VESK_API int vesk_pushcfunction(vesk_state_t *state, vesk_cfunction_t function);
VESK_API int vesk_pushfunction(vesk_state_t *state, vesk_function_t *function);
VESK_API int vesk_pushvalue(vesk_state_t *state, const vesk_value_t *value);
VESK_API int vesk_pushhandle(vesk_state_t *state, void *object, const char *type_name);
VESK_API int vesk_pushnullhandle(vesk_state_t *state, const char *type_name);
VESK_API int vesk_pushlighthandle(vesk_state_t *state, void *object, const char *type_name);
VESK_API void *vesk_newhandle(vesk_state_t *state, size_t size, const char *type_name);
VESK_API int vesk_pushlocalplayer(vesk_state_t *state);

VESK_API int vesk_checkinteger(vesk_state_t *state, int index);
VESK_API float vesk_checknumber(vesk_state_t *state, int index);
VESK_API int vesk_checkboolean(vesk_state_t *state, int index);
VESK_API const char *vesk_checkstring(vesk_state_t *state, int index);
VESK_API vesk_function_t *vesk_checkcode(vesk_state_t *state, int index);
VESK_API void *vesk_checkhandle(vesk_state_t *state, int index, const char *type_name);
VESK_API int vesk_toboolean(vesk_state_t *state, int index);
VESK_API int vesk_gettype(vesk_state_t *state, int index);
VESK_API void vesk_invalidateownedhandle(vesk_state_t *state, int index, const char *type_name);

VESK_API int vesk_top(vesk_state_t *state);
VESK_API void vesk_pop(vesk_state_t *state, int n);
VESK_API int vesk_popboolean(vesk_state_t *state);
VESK_API void vesk_setreturn(vesk_state_t *state);
VESK_API int vesk_mustreturn(vesk_state_t *state);

VESK_API int vesk_call(vesk_state_t *state, int n);
VESK_API int vesk_callbyname(vesk_state_t *state, const char *name, int as_coroutine);
VESK_API int vesk_hasfunction(vesk_state_t *state, const char *name);
VESK_API vesk_function_t *vesk_functionbyname(vesk_state_t *state, const char *name);
VESK_API const char *vesk_functionname(const vesk_function_t *function);
VESK_API const char *vesk_currentfunctionname(vesk_state_t *state);
VESK_API size_t vesk_formatcallchain(vesk_state_t *state, char *buffer, size_t size);

VESK_API int vesk_dobuffer_ex(vesk_state_t *state, char *text, int mode);
VESK_API int vesk_dobuffer(vesk_state_t *state, char *text);
VESK_API int vesk_dofile_ex(vesk_state_t *state, const char *name, int mode);
VESK_API int vesk_dofile(vesk_state_t *state, const char *name);

/* ---- evaluator ---- */
VESK_API void eval_SINGLETOKEN(vesk_state_t *state, vesk_token_t *token);
VESK_API int vesk_dotoken(vesk_state_t *state, vesk_token_t *token);
VESK_API void eval_TOKENS(vesk_state_t *state, vesk_token_t *list);
VESK_API void vesk_evalprogram(vesk_state_t *state, vesk_token_t *list);
VESK_API void eval_TYPEDEF(vesk_state_t *state, vesk_token_t *token);
VESK_API void eval_FUNCTION(vesk_state_t *state, vesk_token_t *token);
VESK_API void eval_VARDECL(vesk_state_t *state, vesk_token_t *token);
VESK_API void eval_GLOBAL(vesk_state_t *state, vesk_token_t *token);
VESK_API void eval_CALL(vesk_state_t *state, vesk_token_t *token);
VESK_API void eval_IF(vesk_state_t *state, vesk_token_t *token);
VESK_API void eval_SET(vesk_state_t *state, vesk_token_t *token);
VESK_API void eval_LOOP(vesk_state_t *state, vesk_token_t *token);
VESK_API int VM_EvalLogic(vesk_state_t *state, vesk_token_t *token);
VESK_API int vesk_call_impl(vesk_state_t *state, int n);
VESK_API uint32_t vesk_rawcode_swap(uint32_t value);

/* ---- operators and equality ---- */
VESK_API extern const vesk_native_t vesk_operators[];
VESK_API int __add(vesk_state_t *state, const char *name);
VESK_API int __sub(vesk_state_t *state, const char *name);
VESK_API int __mul(vesk_state_t *state, const char *name);
VESK_API int __div(vesk_state_t *state, const char *name);
VESK_API int __ne(vesk_state_t *state, const char *name);
VESK_API int __eq(vesk_state_t *state, const char *name);
VESK_API int __ge(vesk_state_t *state, const char *name);
VESK_API int __le(vesk_state_t *state, const char *name);
VESK_API int __gt(vesk_state_t *state, const char *name);
VESK_API int __lt(vesk_state_t *state, const char *name);
VESK_API int __unm(vesk_state_t *state, const char *name);
VESK_API int __not(vesk_state_t *state, const char *name);
VESK_API int __lsh(vesk_state_t *state, const char *name);
VESK_API int __rsh(vesk_state_t *state, const char *name);
VESK_API int __bor(vesk_state_t *state, const char *name);
VESK_API int __band(vesk_state_t *state, const char *name);
VESK_API int __xor(vesk_state_t *state, const char *name);

/* ---- per-player lanes ---- */
VESK_API int vesk_eachplayer(vesk_state_t *state, vesk_cfunction_t function);

/* ---- coroutines and step interpreter ---- */
enum {
    VESK_FRAME_CALL = 0,
    VESK_FRAME_BLOCK = 1, /* a branch body */
    VESK_FRAME_LOOP = 2,
    VESK_FRAME_CONDITION = 3 /* the result of a stepped condition call */
};

VESK_API vesk_coroutine_t *vesk_startcoroutine(vesk_state_t *state, const vesk_context_t *start);
VESK_API vesk_coroutine_t *vesk_startcoroutinebyname(vesk_state_t *state, const char *name);
VESK_API vesk_coroutine_t *vesk_startcoroutinebynameforplayer(vesk_state_t *state, const char *name, void *player);
VESK_API int vesk_callcoroutinebyname(vesk_state_t *state, const char *name);
VESK_API int vesk_resume(vesk_state_t *state, vesk_coroutine_t *coroutine);
VESK_API void vesk_resumecoroutine(vesk_coroutine_t *coroutine);
VESK_API void vesk_runevents(vesk_state_t *state);
VESK_API void vesk_sleep(vesk_state_t *state, uint32_t delay);
VESK_API int vesk_isrunning(vesk_state_t *state);
VESK_API int vesk_coroutinedone(const vesk_coroutine_t *coroutine);
VESK_API void vesk_haltevents(vesk_state_t *state);

/* ---- triggers and event contexts ---- */
/* Host objects the library reads in place. */
typedef struct vesk_trigger_node_s {
    vesk_function_t *function; /* condition: NULL is skipped; action: NULL starts a thread without function */
    struct vesk_trigger_node_s *next;
} vesk_trigger_node_t;

typedef struct vesk_trigger_s {
    vesk_trigger_node_t *actions;    /* 0 */
    vesk_trigger_node_t *conditions; /* 8 */
    uint8_t disabled;                /* 16 */
} vesk_trigger_t;

enum {
    VESK_UNIT_SLOT_OFFSET = 44,    /* byte: player slot of a unit */
    VESK_UNIT_OWNER_OFFSET = 104,  /* pointer: owning player, NULL when not yet known */
    VESK_TIMER_SERIAL_OFFSET = 16, /* 32-bit: serial of the timer's current run */
    VESK_REGION_OBJECT_OFFSET = 48 /* pointer: the region of an event ids 5 and 6 object */
};

/* An event as the host describes it to vesk_calltriggerevent. */
typedef struct vesk_host_event_s {
    uint32_t event_id;      /* 0; ids 5 and 6 take their region from region_object */
    void *unit;             /* 8 */
    void *reserved16;       /* 16 */
    void *object;           /* 24 */
    void *reserved32;       /* 32 */
    void *object2;          /* 40 */
    uint32_t word;          /* 48 */
    uint32_t value;         /* 52 */
    const uint8_t *extra;   /* 56: 8 bytes, copied when extra_present is set */
    uint8_t extra_present;  /* 64 */
    void *region_object;    /* 72 */
    uint8_t data[8];        /* 80 */
    uint32_t player_slot;   /* 88: slot plus 1, 0 for no player */
} vesk_host_event_t;

/* Boolean expression operators. */
enum { VESK_BOOLEXPR_AND = '&', VESK_BOOLEXPR_OR = '|' };

VESK_API int vesk_calltrigger(vesk_state_t *state, void *trigger, void *unit, void *object);
VESK_API int vesk_calltriggerwithvalue(vesk_state_t *state, void *trigger, void *unit, void *object, uint32_t value);
VESK_API int vesk_calltriggerwithtimer(vesk_state_t *state, void *trigger, void *timer);
VESK_API int vesk_calltriggerevent(vesk_state_t *state, void *trigger, const vesk_host_event_t *event);
VESK_API void vesk_executetrigger(vesk_state_t *state, void *trigger, void *unit);
VESK_API int vesk_evaluatetrigger(vesk_state_t *state, void *trigger, void *unit);
VESK_API vesk_function_t *vesk_makeboolexpr(int op, vesk_function_t *left, vesk_function_t *right);
VESK_API int vesk_boolexpr_native(vesk_state_t *state, const char *name);
VESK_API int vesk_evaluateboolexpr(vesk_state_t *state, vesk_function_t *function, void *unit);
VESK_API int vesk_evaluateplayerexpr(vesk_state_t *state, vesk_function_t *function, void *player);
VESK_API int vesk_evaluateplayerinteger(vesk_state_t *state, vesk_function_t *function, void *player, int32_t *out);
VESK_API vesk_context_t *vesk_getcontext(vesk_state_t *state);
VESK_API void vesk_settimercontext(void *timer);
VESK_API int vesk_triggerdisabled(const void *trigger);
VESK_API int vesk_context_references_entity(vesk_state_t *state, const void *object);

/* ---- snapshots ---- */
/* The host's stream: io writes or reads exactly length bytes and returns nonzero on success.
 * scratch must be NULL on entry; the reader keeps its blob list there and leaves it NULL. */
typedef struct vesk_snapshot_io_s {
    void *user;
    int (*io)(void *user, void *buffer, size_t length);
    void *scratch;
} vesk_snapshot_io_t;

enum { VESK_SNAPSHOT_VERSION = 14 };

VESK_API int vesk_writesnapshot(vesk_state_t *state, vesk_snapshot_io_t *io);
VESK_API int vesk_readsnapshot(vesk_state_t *state, vesk_snapshot_io_t *io);
VESK_API uint32_t vesk_programidentity(vesk_state_t *state);

/* ---- listing ---- */
enum { VESK_LISTING_BUFFERS = 4 };
VESK_API extern vm_buffer_t vmBuffers[VESK_LISTING_BUFFERS]; /* symbols, storage, scratch, code */
VESK_API vm_buffer_t *VM_Compile(vm_buffer_t *out, vesk_token_t *tokens);
VESK_API void VM_Write(vm_buffer_t *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
VESK_API void VM_InitValue(vm_buffer_t *buffers, vesk_token_t *expression, const char *name);
/* Top-level writers take the four buffers; expression writers the one buffer they write to. */
VESK_API void write_TYPEDEF(vm_buffer_t *buffers, vesk_token_t *token);
VESK_API void write_FUNCTION(vm_buffer_t *buffers, vesk_token_t *token);
VESK_API void write_GLOBAL(vm_buffer_t *buffers, vesk_token_t *token);
VESK_API void write_SINGLETOKEN(vm_buffer_t *buffers, vesk_token_t *token);
VESK_API void write_TOKENS(vm_buffer_t *buffers, vesk_token_t *tokens);
VESK_API void write_RegularToken(vm_buffer_t *buffer, vesk_token_t *token);
VESK_API void write_Integer(vm_buffer_t *buffer, vesk_token_t *token);
VESK_API void write_Real(vm_buffer_t *buffer, vesk_token_t *token);
VESK_API void write_Boolean(vm_buffer_t *buffer, vesk_token_t *token);
VESK_API void write_Call(vm_buffer_t *buffer, vesk_token_t *token);
VESK_API void write_String(vm_buffer_t *buffer, vesk_token_t *token);
VESK_API void write_Identifier(vm_buffer_t *buffer, vesk_token_t *token);
VESK_API void write_FourCC(vm_buffer_t *buffer, vesk_token_t *token);

#ifdef __cplusplus
}
#endif

#endif
