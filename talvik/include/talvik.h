/*
 * libtalvik: decoder for the compact H.264-subset camera stream in its record
 * container, motion-record queries, and G.711 u-law conversion.
 *
 * Every function is safe to call from any thread; a decoder handle must be
 * used by one thread at a time. Callers own every buffer they pass in; the
 * library owns every buffer of a decoder and never frees the caller's memory.
 */
#ifndef TALVIK_H
#define TALVIK_H

#if defined(TALVIK_STATIC)
#define TALVIK_API
#elif defined(TALVIK_BUILDING)
#define TALVIK_API __attribute__((visibility("default")))
#else
#define TALVIK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Decoder lifetime. talvik_open returns NULL when memory runs out. */
TALVIK_API void* talvik_open(void);
TALVIK_API void talvik_close(void* handle);

/*
 * Decodes the records in in[0..inLength). With convert != 0 the picture is
 * written to out as packed YUYV rows outStride bytes apart; otherwise the
 * plane pointers and luma stride are returned through outY/outU/outV and
 * outLumaStride. Returns 0 on success, 1 on failure.
 */
TALVIK_API int telmor_decodePic(void* handle, const unsigned char* in, int inLength,
                                unsigned char* out, int outStride, int* outWidth,
                                int* outHeight, int convert, unsigned char** outY,
                                unsigned char** outU, unsigned char** outV,
                                int* outLumaStride);
TALVIK_API int telmor_getFrameByte(const unsigned char* in, int inLength,
                                   unsigned char* outByte);
TALVIK_API int telmor_isMotionTriggered(const unsigned char* in, int inLength);
TALVIK_API int telmor_area_get_info(void* handle, unsigned short* outMask,
                                    unsigned short outValues[2], unsigned char* outData[2]);
TALVIK_API void telmor_decodeDeblockEnable(void* handle, int enable);

/*
 * G.711 u-law. Samples are signed 16-bit on the scale of the 14-bit G.711
 * values times 4. AUDIO_g711Decode converts (count & 0xFFFF) samples; the
 * block converters do nothing for count <= 0.
 */
TALVIK_API void AUDIO_g711Decode(const unsigned char* in, short* out, int count);
TALVIK_API void ulaw2linear_blk(const unsigned char* in, short* out, int count);
TALVIK_API void linear2ulaw_blk(const short* in, unsigned char* out, int count);

#ifdef __cplusplus
}
#endif

#endif /* TALVIK_H */
