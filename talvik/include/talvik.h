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

/* Results of telmor_decodePic and telmor_getFrameByte. */
#define TALVIK_OK 0
#define TALVIK_FAILED 1

/* The convert argument of telmor_decodePic. */
#define TALVIK_OUTPUT_PLANES 0 /* any value other than TALVIK_OUTPUT_YUYV */
#define TALVIK_OUTPUT_YUYV 1

/*
 * Results of the motion queries, telmor_isMotionTriggered and
 * telmor_area_get_info. TALVIK_MOTION_NO_RECORD comes from
 * telmor_area_get_info only: the last picture call held no motion record.
 */
#define TALVIK_MOTION_NO_RECORD 0
#define TALVIK_MOTION_NONE 1     /* no motion: flag 0, or no usable motion record */
#define TALVIK_MOTION_NO_AREAS 2 /* motion flagged, area mask 0 */
#define TALVIK_MOTION_IN_AREAS 3 /* motion flagged in the areas of the mask */

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The record stream. A call's input is a run of records, each a header byte
 * (bits 7-4: width of the length field, 1 to 3 bytes; bits 3-0: kind), a
 * little-endian payload length of that width, and the payload. Kind 0 is a
 * value record (2 bytes), kind 1 a picture record, kind 2 a motion record.
 * Input buffers are only read, and only within [in, in + inLength).
 */

/*
 * Creates a decoder. Returns its handle, or NULL when memory runs out. The
 * decoder allocates its picture buffers when the first picture record with a
 * valid size code arrives; that size code fixes its size for its whole life.
 * Deblocking starts disabled.
 */
TALVIK_API void* talvik_open(void);

/*
 * Releases the decoder and everything it owns: the planes and motion-area
 * data it handed out become invalid. handle may be NULL (nothing happens).
 */
TALVIK_API void talvik_close(void* handle);

/*
 * Reads every record of in[0 .. inLength): decodes picture records and keeps
 * the motion record's state for telmor_area_get_info; value records are
 * stepped over. A picture record whose size code differs from the decoder's
 * is skipped without output. Each decoded picture is delivered through the
 * output arguments, so with several pictures in one call the last one's
 * output remains.
 *
 * Output, for each decoded picture (every pointer may be NULL when not
 * wanted):
 * - convert == TALVIK_OUTPUT_YUYV: the picture is written to out as packed
 *   Y0 U Y1 V rows (2 bytes per pixel, the chroma row shared by two rows),
 *   outStride bytes apart. The caller owns out; it must hold height rows of
 *   at least 2 x width bytes. outY, outU, outV and outLumaStride are left
 *   alone.
 * - any other convert: *outY, *outU and *outV receive the picture's planes
 *   (4:2:0, 8 bits) and *outLumaStride the luma row distance in bytes; each
 *   chroma plane's row distance is half of it. The planes belong to the
 *   decoder: the caller must not write or free them. They stay valid until
 *   the next call on this handle that decodes a picture, or talvik_close.
 *   out and outStride are not used.
 * - *outWidth and *outHeight receive the picture size in pixels.
 * With deblocking enabled (telmor_decodeDeblockEnable) the output is the
 * filtered copy; the reference for later pictures stays unfiltered.
 *
 * Returns TALVIK_OK when every record was read, whether or not one of them
 * was a picture (output arguments untouched if none was). Returns
 * TALVIK_FAILED for a NULL handle, inLength < 0, in NULL with inLength > 0,
 * a bad record header (a length-field width other than 1 to 3, or running
 * past inLength), a payload running past inLength, a value record shorter
 * than 2 bytes, an empty picture or motion record, a motion record with the
 * flag set and fewer than 3 bytes, an unknown record kind, an invalid first
 * size code, a damaged picture or a lack of memory. Records before the failing
 * one have taken effect (a picture decoded and delivered, motion data
 * stored); a failed picture leaves the reference picture as it was, so the
 * decoder stays usable. After a failure, what telmor_area_get_info reports
 * may be partly from the failed call's motion record and partly from the
 * last successful call, until the next call that returns TALVIK_OK.
 */
TALVIK_API int telmor_decodePic(void* handle, const unsigned char* in, int inLength,
                                unsigned char* out, int outStride, int* outWidth, int* outHeight,
                                int convert, unsigned char** outY, unsigned char** outU,
                                unsigned char** outV, int* outLumaStride);

/*
 * Finds the first picture record of in[0 .. inLength) and stores the first
 * byte of its payload, the picture's size code, into *outByte (outByte may be
 * NULL). Needs no decoder. Value records and records of unknown kinds are
 * stepped over by their declared length. Returns TALVIK_OK when found;
 * TALVIK_FAILED for in NULL, inLength <= 0, a bad record header (as for
 * telmor_decodePic), a record of length 0 up to and including the picture record, a
 * picture payload starting at or past inLength, or no picture record.
 */
TALVIK_API int telmor_getFrameByte(const unsigned char* in, int inLength, unsigned char* outByte);

/*
 * Whether the first motion record of in[0 .. inLength) reports motion. Needs
 * no decoder. Value records are stepped over as 2 bytes whatever their
 * declared length; a record of unknown kind ends the search. Returns
 * TALVIK_MOTION_IN_AREAS when the record's flag (payload byte 0) is nonzero
 * and its area mask (little-endian, bytes 1-2) is nonzero,
 * TALVIK_MOTION_NO_AREAS when the flag is nonzero and the mask zero, and
 * TALVIK_MOTION_NONE otherwise: flag 0, in NULL, inLength <= 0, no motion
 * record, a bad record header (as for telmor_decodePic), or a motion payload of 3
 * bytes or fewer or running past inLength.
 */
TALVIK_API int telmor_isMotionTriggered(const unsigned char* in, int inLength);

/*
 * The motion record read by the last telmor_decodePic call on this handle.
 * Every output is cleared first (outMask to 0, both outValues to 0, both
 * outData to NULL); any output pointer may be NULL. Returns
 * - TALVIK_MOTION_NO_RECORD: handle NULL, or that call held no motion record
 *   (also before the first call);
 * - TALVIK_MOTION_NONE: the record's flag was 0;
 * - TALVIK_MOTION_NO_AREAS: flag set, area mask 0;
 * - TALVIK_MOTION_IN_AREAS: flag set and areas present. *outMask receives the
 *   mask; for each of areas 0 and 1 whose mask bit (bit 0, bit 1) is set, in
 *   that order, the next entry of outValues receives the area's 16-bit value
 *   and the next entry of outData a pointer to its data: 256 bytes owned by
 *   the decoder, holding the area's data bytes from the record (at most 256;
 *   bytes past them keep what earlier records left). The data stays valid
 *   until the next telmor_decodePic call on this handle or talvik_close; the
 *   caller must not write or free it.
 */
TALVIK_API int telmor_area_get_info(void* handle, unsigned short* outMask,
                                    unsigned short outValues[2], unsigned char* outData[2]);

/*
 * Turns the deblocking post-filter of the delivered pictures on (enable != 0)
 * or off (0), from the next picture delivered. handle may be NULL (nothing
 * happens).
 */
TALVIK_API void telmor_decodeDeblockEnable(void* handle, int enable);

/*
 * G.711 u-law. Linear samples are signed 16-bit on the scale of the 14-bit
 * G.711 values times 4. The caller owns both buffers; in and out must hold
 * the number of elements converted and must not overlap.
 *
 * AUDIO_g711Decode expands (count & 0xFFFF) u-law bytes: only the low 16 bits
 * of count take part, so one call converts at most 65,535 samples (and a
 * negative count still converts its low 16 bits' worth).
 * ulaw2linear_blk expands count u-law bytes, the same values by the G.711
 * formula; nothing happens for count <= 0.
 * linear2ulaw_blk compresses count samples to u-law bytes; nothing happens
 * for count <= 0.
 */
TALVIK_API void AUDIO_g711Decode(const unsigned char* in, short* out, int count);
TALVIK_API void ulaw2linear_blk(const unsigned char* in, short* out, int count);
TALVIK_API void linear2ulaw_blk(const short* in, unsigned char* out, int count);

#ifdef __cplusplus
}
#endif

#endif /* TALVIK_H */
