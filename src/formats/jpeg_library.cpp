/*
 * Turns libjpeg's error and warning callbacks into a stored message and a jump. SetUpErrors has to
 * run before the libjpeg object is used, and the caller's setjmp before any call that can fail,
 * since both callbacks leave through Leave. Metadata warnings are only recorded, for Warned to
 * look up afterwards.
 */
#include "formats/jpeg_library.h"

#include <csetjmp>
#include <cstdio>

// After jpeglib.h: the codes of its messages.
#include <jerror.h>

namespace jpeg_detail
{

ErrorManager& ErrorsOf(j_common_ptr info)
{
    return *reinterpret_cast<ErrorManager*>(info->err);
}

[[noreturn]] void Leave(j_common_ptr info)
{
    std::longjmp(ErrorsOf(info).jump, 1); // NOLINT(cert-err52-cpp): how libjpeg is left
}

namespace
{

[[noreturn]] void ErrorExit(j_common_ptr info)
{
    ErrorManager& errors = ErrorsOf(info);
    // Reached when max_memory_to_use is exceeded and libjpeg has no temporary storage to spill
    // into.
    if (errors.library.msg_code == JERR_NO_BACKING_STORE)
        (void)std::snprintf(errors.message, sizeof errors.message, "too large to decode");
    else if (errors.library.msg_code == JERR_OUT_OF_MEMORY)
        (void)std::snprintf(errors.message, sizeof errors.message, "not enough memory to %s it",
                            info->is_decompressor != FALSE ? "read" : "write");
    else
        errors.library.format_message(info, errors.message);
    Leave(info);
}

// A warning means damaged data (a premature end among them): refused like an error, unless
// only metadata is damaged. Trace messages are ignored.
void EmitMessage(j_common_ptr info, int level)
{
    // libjpeg passes -1 for a warning, 0 or more for a trace message.
    if (level >= 0)
        return;
    ErrorManager& errors = ErrorsOf(info);
    const int code = errors.library.msg_code;
    if (code == JWRN_BOGUS_ICC || code == JWRN_JFIF_MAJOR)
    {
        // A repeated code takes another slot; once all four are filled, later ones are dropped and
        // decoding still goes on.
        if (errors.metadataWarningCount <
            static_cast<int>(sizeof errors.metadataWarnings / sizeof errors.metadataWarnings[0]))
            errors.metadataWarnings[errors.metadataWarningCount++] = code;
        return;
    }
    if (errors.inputEnded)
    {
        (void)std::snprintf(errors.message, sizeof errors.message, "truncated JPEG data");
        Leave(info);
    }
    ErrorExit(info);
}

} // namespace

void SetUpErrors(ErrorManager& errors)
{
    // Fills in every handler, so it must come before the two replacements below.
    jpeg_std_error(&errors.library);
    errors.library.error_exit = ErrorExit;
    errors.library.emit_message = EmitMessage;
    errors.message[0] = '\0';
    errors.metadataWarningCount = 0;
    errors.inputEnded = false;
}

bool ErrorManager::Warned(int code) const
{
    for (int k = 0; k < metadataWarningCount; k++)
        if (metadataWarnings[k] == code)
            return true;
    return false;
}

} // namespace jpeg_detail
