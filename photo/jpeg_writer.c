// SPDX-License-Identifier: MIT
#include "photo/jpeg_writer.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

// After stdio.h, whose FILE they use; jerror.h after jpeglib.h.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

struct failure {
    // Must stay the first member: on_error() casts cinfo->err, which points to mgr, back to the
    // whole struct.
    struct jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// lands in compress(), which must still be active.
static void on_error(j_common_ptr cinfo) { longjmp(((struct failure*)cinfo->err)->jump, 1); }

// Silences the default, which prints to stderr; the error text is fetched by format_message()
// instead.
static void on_message(j_common_ptr cinfo) { (void)cinfo; }

/* An in-memory destination whose buffer stays ours on every path. jpeg_mem_dest would do the
   same, but a buffer it has grown cannot be freed after an error. */
struct sink {
    // First member, because the callbacks cast cinfo->dest back to the sink.
    struct jpeg_destination_mgr pub;
    unsigned char* data;
    size_t capacity;
    size_t used;
};

static void sink_init(j_compress_ptr cinfo) {
    struct sink* sink = (struct sink*)cinfo->dest;
    sink->capacity = 64 * 1024;
    sink->data = malloc(sink->capacity);
    if (!sink->data) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    sink->pub.next_output_byte = sink->data;
    sink->pub.free_in_buffer = sink->capacity;
}

static boolean sink_grow(j_compress_ptr cinfo) {
    struct sink* sink = (struct sink*)cinfo->dest;
    /* Called with the whole buffer full. */
    unsigned char* data = realloc(sink->data, sink->capacity * 2);
    // The old buffer is still in sink->data at this point, so a failed realloc() leaves it there
    // to be freed after the jump.
    if (!data) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    sink->data = data;
    // Writing goes on behind the old bytes: growing 65536 to 131072 puts the next byte at offset
    // 65536 with 65536 free.
    sink->pub.next_output_byte = data + sink->capacity;
    sink->pub.free_in_buffer = sink->capacity;
    sink->capacity *= 2;
    return TRUE;
}

static void sink_term(j_compress_ptr cinfo) {
    struct sink* sink = (struct sink*)cinfo->dest;
    // For instance, a capacity of 131072 with 31072 free gives 100000 bytes used.
    sink->used = sink->capacity - sink->pub.free_in_buffer;
}

/* Everything that changes after setjmp lives here, outside the frame that calls setjmp, so its
   values are defined after the jump. */
struct job {
    struct jpeg_compress_struct cinfo;
    struct failure failure;
    struct sink sink;
    unsigned char* row;
};

static int compress(struct job* job, const unsigned char* pixels, int width, int height,
                    long stride, int bgr) {
    struct jpeg_compress_struct* cinfo = &job->cinfo;
    cinfo->err = jpeg_std_error(&job->failure.mgr);
    job->failure.mgr.error_exit = on_error;
    job->failure.mgr.output_message = on_message;
    // Set before the first libjpeg call that can fail, since on_error() needs a valid jump target.
    if (setjmp(job->failure.jump)) return -1;
    jpeg_create_compress(cinfo);
    job->sink.pub.init_destination = sink_init;
    job->sink.pub.empty_output_buffer = sink_grow;
    job->sink.pub.term_destination = sink_term;
    // Set after jpeg_create_compress(), which clears the struct except for err and client_data.
    cinfo->dest = &job->sink.pub;

    cinfo->image_width = (JDIMENSION)width;
    cinfo->image_height = (JDIMENSION)height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, and would overwrite the quality and DCT method if
    // called after them.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, 90, TRUE);
    cinfo->dct_method = JDCT_FLOAT;
    jpeg_start_compress(cinfo, TRUE);

    if (bgr) {
        job->row = malloc((size_t)width * 3);
        if (!job->row) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    // jpeg_write_scanlines() advances next_scanline, which ends the loop.
    while (cinfo->next_scanline < cinfo->image_height) {
        const unsigned char* src = pixels + (long)cinfo->next_scanline * stride;
        JSAMPROW rows[1] = {(JSAMPROW)src};
        if (bgr) {
            unsigned char* row = job->row;
            for (int x = 0; x < width; ++x) {
                // Swaps the outer bytes: blue, green, red 10, 20, 30 becomes 30, 20, 10.
                row[3 * x] = src[3 * x + 2];
                row[3 * x + 1] = src[3 * x + 1];
                row[3 * x + 2] = src[3 * x];
            }
            rows[0] = row;
        }
        jpeg_write_scanlines(cinfo, rows, 1);
    }
    jpeg_finish_compress(cinfo);
    return 0;
}

int vantrel_jpeg_write(const unsigned char* pixels, int width, int height, long stride, int bgr,
                       unsigned char** out, unsigned long* outSize, char* error, size_t errorSize) {
    // Zeroed so that the cleanup works after a failure at any step: free() accepts null, and
    // jpeg_destroy_compress() skips a struct without a memory manager.
    struct job job = {0};
    int result = compress(&job, pixels, width, height, stride, bgr);
    if (result == 0) {
        *out = job.sink.data;
        *outSize = job.sink.used;
    } else {
        char text[JMSG_LENGTH_MAX];
        job.failure.mgr.format_message((j_common_ptr)&job.cinfo, text);
        snprintf(error, errorSize, "%s", text);
        // Null or partly filled, depending on where the error came. On success the buffer passes
        // to the caller instead.
        free(job.sink.data);
        *out = NULL;
        *outSize = 0;
    }
    jpeg_destroy_compress(&job.cinfo);
    free(job.row);
    return result;
}
