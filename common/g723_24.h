// G.723 at 24 kbit/s: ITU-T G.726 ADPCM with 3-bit codes, 8000 samples per
// second, the codes packed least-significant bits first (as RFC 3551 packs
// G726-24), so every 3 bytes carry 8 samples.
//
// A decoder state keeps the adaptive predictor across calls: a stream cut
// into blocks decodes exactly as the whole stream would, as long as each
// block is a whole number of 3-byte groups. Bits left over at the end of a
// block that does not end on a group boundary are dropped.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct g723_24_state g723_24_state;

// A new decoder state, or NULL when the decoder cannot be set up.
g723_24_state* g723_24_initialize(void);

// Decodes inLength bytes of packed 3-bit codes into 16-bit samples at out,
// writing at most outCapacity bytes (outCapacity / 2 samples). Returns the
// number of samples written; 0 for a NULL state, NULL buffers or a length
// or capacity of 0 or less.
int g723_24_decode(g723_24_state* state, short* out, const unsigned char* in, int inLength,
                   int outCapacity);

// Frees the state. NULL is allowed.
void g723_24_close(g723_24_state* state);

#ifdef __cplusplus
}
#endif
