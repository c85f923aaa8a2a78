// Delta encoding of entity states, player states and interface frames, driven by field tables,
// and the typed client input record that follows a client input message.
#pragma once

#include <cstdint>

#include "common/msg.h"
#include "common/q_shared.h"

enum netfield_type_t : int32_t {
    NF_BYTE = 0,
    NF_SHORT = 1,
    NF_LONG = 2,
    NF_FLOAT = 3,
    NF_FLOAT_SHORT = 4,
    NF_FLOAT_500 = 5,
    NF_VEC4_NORM = 6,
    NF_VEC2 = 7,
    NF_VEC4 = 8,
    NF_VEC3_SHORT = 9,
    NF_VEC3 = 10,
    NF_ANGLE16 = 11,
    NF_STRING = 12,
    NF_STRING_COPY = 13,
};

// One table row; its index is its bit in the field mask. A row with a null name ends a table.
extern "C" struct netfield_t {
    const char *name;
    uint32_t offset;
    int32_t type;
};

inline constexpr int MAX_NETFIELDS = 32;
inline constexpr int ENTITY_STATE_FIELDS = 29;
inline constexpr int PLAYER_STATE_FIELDS = 20;
inline constexpr int UI_FRAME_FIELDS = 19;

extern const netfield_t entityStateFields[ENTITY_STATE_FIELDS + 1];
extern const netfield_t playerStateFields[PLAYER_STATE_FIELDS + 1];
extern const netfield_t uiFrameFields[UI_FRAME_FIELDS + 1];

// Bytes a field takes on the wire (window mode: strings as their u32 offset); -1 for a text in
// normal mode, whose length varies, and for a type the tables do not know.
int MSG_FieldWireSize(int32_t type, bool window);

uint32_t MSG_GetBits(const void *from, const void *to, const netfield_t *table, bool window);
void MSG_WriteFields(sizebuf_t *msg, const void *record, const netfield_t *table, uint32_t mask, bool window);
void MSG_ReadFields(sizebuf_t *msg, void *record, const netfield_t *table, uint32_t mask, bool window);

// Each writer below writes one whole record or, when it does not fit, nothing (overflowed set).
void MSG_WriteDeltaEntity(sizebuf_t *msg, const entity_state_t *from, const entity_state_t *to, bool force);
void MSG_ReadDeltaEntity(sizebuf_t *msg, entity_state_t *out, int number, uint32_t mask);

void MSG_WriteDeltaPlayerState(sizebuf_t *msg, const player_state_t *from, const player_state_t *to);
void MSG_ReadDeltaPlayerState(sizebuf_t *msg, player_state_t *out, int number, uint32_t mask);

void MSG_WriteDeltaUIFrame(sizebuf_t *msg, const uiFrame_t *from, const uiFrame_t *to, int force);
void MSG_WriteDeltaUIWindowFrame(sizebuf_t *msg, const uiFrame_t *from, const uiFrame_t *to, int force);
void MSG_ReadDeltaUIFrame(sizebuf_t *msg, uiFrame_t *out, int number, uint32_t mask);
bool MSG_ReadDeltaUIWindowFrame(sizebuf_t *msg, uiFrame_t *out, int number, uint32_t mask);

void MSG_WriteEntityBits(sizebuf_t *msg, uint32_t mask, int number);
void MSG_WritePlayerBits(sizebuf_t *msg, uint32_t mask, int number);
int MSG_ReadEntityBits(sizebuf_t *msg, uint32_t *mask);
int MSG_ReadPlayerBits(sizebuf_t *msg, uint32_t *mask);

void MSG_WriteInput(sizebuf_t *msg, const client_input_t *input);
bool MSG_ReadInput(sizebuf_t *msg, client_input_t *input);
