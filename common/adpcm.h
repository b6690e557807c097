// IMA/DVI 4-bit ADPCM, 8000 samples per second, two codes per byte with the
// low nibble first. The decoder state (predicted sample and step index) is
// kept across calls, so a stream cut into blocks decodes like the whole.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct adpcm_state adpcm_state;

// A new decoder state whose predicted sample is 0 and whose step index, the
// position in the 89-entry IMA step table, is initialStepIndex. The player
// passes 20 (step size 50); the recording writer's encoder starts from the
// same index. NULL when the index is outside 0..88 or memory runs out.
adpcm_state* adpcm_dec_init(int initialStepIndex);

// Decodes inLength bytes into 16-bit samples at out, writing at most
// outCapacity bytes (outCapacity / 2 samples; a byte whose two samples do not
// both fit is not decoded). Returns the number of samples written; 0 for a
// NULL state, NULL buffers or a length or capacity of 0 or less.
int adpcm_decode(adpcm_state* state, short* out, const unsigned char* in, int inLength,
                 int outCapacity);

// Writes samples zero samples at out. The state does not move: the stream
// after a gap goes on from where the last data left it.
void adpcm_silent(adpcm_state* state, short* out, int samples);

// Frees the state. NULL is allowed.
void adpcm_close(adpcm_state* state);

#ifdef __cplusplus
}
#endif
