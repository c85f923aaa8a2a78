// PKWare DCL "implode" decompression of the shared math module (libquade).
// The callback contract of zlib's blast, bound by name.
#pragma once

extern "C" {

// infun hands over more input (returns its length, 0 at the end); outfun takes decoded bytes
// and returns non-zero to stop. The *left bytes at *in are used first, and on return they
// describe the input not consumed (either pointer may be null).
// Returns 0 done, 1 stopped by outfun, 2 out of input, -1 bad literal flag,
// -2 bad dictionary size, -3 distance before the start of the output.
typedef unsigned (*blast_in)(void *how, unsigned char **buf);
typedef int (*blast_out)(void *how, unsigned char *buf, unsigned len);
int blast(blast_in infun, void *inhow, blast_out outfun, void *outhow, unsigned *left, unsigned char **in);
}
