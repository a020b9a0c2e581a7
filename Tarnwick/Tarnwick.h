#pragma once

// The C interface of libTarnwick.so: a terminal image held in memory becomes its payload, the
// address segments that the payload fills and the regions of its region table that the payload
// leaves untouched. These two functions are the only symbols the library exports.

#ifdef __cplusplus
#define TARNWICK_C_FUNCTION extern "C"
#else
#define TARNWICK_C_FUNCTION
#endif

// Results of ExtractImage. With every result other than TARNWICK_OK, each output is null or 0
// and nothing is left allocated.
enum
{
    // Extracted; the outputs hold the results.
    TARNWICK_OK = 0,
    // The first byte of the image is not the lead byte 0xA2.
    TARNWICK_NOT_AN_IMAGE = 1,
    // The image or an output pointer is null, or the length is negative.
    TARNWICK_INVALID_ARGUMENT = 2,
    // The image ends inside its 9-byte header.
    TARNWICK_TRUNCATED_HEADER = 3,
    // The sub-block count asks for a sub-block beyond the end of the image, or a sub-block
    // (its tag, its size byte or the bytes its size claims) reaches past the end.
    TARNWICK_TRUNCATED_SUB_BLOCK = 4,
    // A sub-block's size is below 0: it would move the walk backwards.
    TARNWICK_BACKWARD_SUB_BLOCK = 5,
    // A data block's 10-byte header or its payload reaches past the end of the image.
    TARNWICK_TRUNCATED_DATA_BLOCK = 6,
    // Memory ran out; everything allocated during the call was released.
    TARNWICK_OUT_OF_MEMORY = 7
};

// Parses `image` (`length` bytes, never read outside them). On TARNWICK_OK:
// - `*segments` holds `*segmentCount` triples (address within the area, length, area index),
//   one per run of data blocks with adjoining addresses, and `*data` the payload: the bytes of
//   all data blocks in image order, as many as the segment lengths add up to, the first
//   segment's bytes first. When there is no data block, both are
//   null and the count 0.
// - `*regions` holds `*regionCount` triples of the same form for the regions of the image's
//   region table that no segment touches; null and 0 when none remains.
// The arrays belong to the caller and are released only through FreeImageData. A 0x14 tag or
// an unrecognised tag in the sub-block area writes "datablock!" or "Unknown subblock!" to
// standard output, without line end, for each pass of the walk over it; a count larger than
// the image's length in bytes is cut to that length, as further passes could only repeat the
// text of a sub-block of size 0.
TARNWICK_C_FUNCTION int ExtractImage(const unsigned char* image, int length, unsigned char** data,
                                     int** segments, int* segmentCount, int** regions,
                                     int* regionCount);

// Releases each array that `*data`, `*segments` and `*regions` point to and sets the variable
// to null. A null variable, or a null pointer in place of a variable, is left alone, so a
// second call on the same variables releases nothing. Always returns 0.
TARNWICK_C_FUNCTION int FreeImageData(unsigned char** data, int** segments, int** regions);
