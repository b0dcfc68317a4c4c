/* Prints the sizes and field offsets of the records of vexclip_host.h as
 * JSON, for the Python binding's ctypes declarations to be held against. */
#include <stddef.h>
#include <stdio.h>

#include "vexclip/vexclip_host.h"

/* Prints one JSON object with the size and field offsets of four structs, followed by a set of
   constants. FIELD uses the variable first of the function around it to leave out the comma before
   a struct's first field, so first must be 1 again whenever a new struct begins. The numbers come
   from the compiler that builds the program and hold for its target ABI. */
#define FIELD(type, field) \
    printf("%s\"%s\": %zu", first ? "" : ", ", #field, offsetof(type, field)), first = 0

/* A constant under its name without the VEXCLIP_ prefix, as _library has it. */
#define CONSTANT(name) printf(", \"%s\": %d", &#name[sizeof "VEXCLIP_" - 1], name)

int main(void) {
    int first = 1;
    /* The text already ends in a comma after the size, which is why the first FIELD must not add
       one. */
    printf("{\"Info\": {\"size\": %zu, ", sizeof(vexclip_host_info));
    first = 1;
    /* A field removed from the header stops the build here; an added one appears in the output
       only once it has its own line. */
    FIELD(vexclip_host_info, layout);
    FIELD(vexclip_host_info, layout_name);
    FIELD(vexclip_host_info, format_id);
    FIELD(vexclip_host_info, width);
    FIELD(vexclip_host_info, height);
    FIELD(vexclip_host_info, bits_per_pixel);
    FIELD(vexclip_host_info, image_size);
    FIELD(vexclip_host_info, compression);
    FIELD(vexclip_host_info, row_order);
    FIELD(vexclip_host_info, color_order);
    FIELD(vexclip_host_info, alpha);
    FIELD(vexclip_host_info, warning_count);
    FIELD(vexclip_host_info, warnings);
    printf("}, \"Options\": {\"size\": %zu, ", sizeof(vexclip_host_options));
    first = 1;
    FIELD(vexclip_host_options, max_image_bytes);
    FIELD(vexclip_host_options, ansi_code_page);
    FIELD(vexclip_host_options, oem_code_page);
    FIELD(vexclip_host_options, metafile_dpi);
    FIELD(vexclip_host_options, metafile_width);
    FIELD(vexclip_host_options, metafile_flags);
    printf("}, \"Header\": {\"size\": %zu, ", sizeof(vexclip_host_header));
    first = 1;
    FIELD(vexclip_host_header, width);
    FIELD(vexclip_host_header, height);
    FIELD(vexclip_host_header, bits_per_pixel);
    FIELD(vexclip_host_header, palette_size);
    FIELD(vexclip_host_header, palette);
    printf("}, \"Image\": {\"size\": %zu, ", sizeof(vexclip_host_image));
    first = 1;
    FIELD(vexclip_host_image, header);
    FIELD(vexclip_host_image, more_pictures);
    FIELD(vexclip_host_image, row_bytes);
    FIELD(vexclip_host_image, pixels);
    FIELD(vexclip_host_image, warning_count);
    FIELD(vexclip_host_image, warnings);
    /* These entries are written out by hand because the object's first must have no comma before
       it, while CONSTANT always prints one. LOAD_ALPHA is printed as unsigned. */
    printf(
        "}, \"constants\": {\"MESSAGE_SIZE\": %d, \"HOST_OK\": %d, \"HOST_FAILED\": %d, "
        "\"LOAD_ALPHA\": %u",
        VEXCLIP_HOST_MESSAGE_SIZE, VEXCLIP_HOST_OK, VEXCLIP_HOST_FAILED, VEXCLIP_HOST_LOAD_ALPHA);
    /* The sizeof in CONSTANT counts the closing null, so 9 - 1 = 8 characters are skipped and this
       prints as HOST_ERR_NO_MEMORY. */
    CONSTANT(VEXCLIP_HOST_ERR_NO_MEMORY);
    CONSTANT(VEXCLIP_HOST_ERR_IO);
    CONSTANT(VEXCLIP_HOST_ERR_NOT_FOUND);
    CONSTANT(VEXCLIP_HOST_ERR_UNSUPPORTED);
    CONSTANT(VEXCLIP_HOST_ERR_DAMAGED);
    CONSTANT(VEXCLIP_HOST_ERR_TOO_LARGE);
    CONSTANT(VEXCLIP_HOST_ERR_STOPPED);
    CONSTANT(VEXCLIP_HOST_ERR_MODULE);
    CONSTANT(VEXCLIP_HOST_ERR_USAGE);
    CONSTANT(VEXCLIP_HOST_METAFILE_TRANSPARENT);
    CONSTANT(VEXCLIP_HOST_METAFILE_ANTIALIAS);
    CONSTANT(VEXCLIP_HOST_EXTRACT_DRAW);
    /* Closes the constants and then the outer object. */
    printf("}}\n");
    return 0;
}
