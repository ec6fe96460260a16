/*
 * Routes diagnostic lines either to a replaceable sink or to standard error, always under one
 * mutex. It also turns a caught exception into the sentence shown to the user: a Failure gives its
 * own message and logs its detail, memory exhaustion gives a fixed text, and anything else is
 * logged and replaced by the caller's fallback text. systemErrorText maps common errno codes to
 * Spanish phrases and keeps the number for any other.
 */
#include "core/failure.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <utility>

namespace cuadrix::core {
namespace {

// Function-local statics exist from first use, whatever the order of static initialization.
std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

DiagnosticSink& currentSink() {
    static DiagnosticSink sink;
    return sink;
}

}  // namespace

// Holds the mutex while calling the sink or writing to stderr, so concurrent lines never
// interleave. Because the mutex is not recursive, a sink must not call logDiagnostic itself.
void logDiagnostic(std::string_view where, std::string_view text) noexcept {
    try {
        std::string line = "cuadrix: ";
        line.append(where).append(": ").append(text);
        // One line each, whatever the library put in its text.
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        std::lock_guard lock(logMutex());
        if (currentSink()) {
            currentSink()(line);
            return;
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Nowhere left to tell: the user's sentence does not depend on the log.
    }
}

// Swaps under the same mutex and returns the previous sink so it can be restored. An empty sink
// sends output back to stderr.
DiagnosticSink setDiagnosticSink(DiagnosticSink sink) {
    std::lock_guard lock(logMutex());
    std::swap(currentSink(), sink);
    return sink;
}

// error must hold an exception. bad_alloc is caught before std::exception, its base class, which
// would otherwise take it.
std::string userText(std::exception_ptr error, std::string_view where, std::string_view unexpected) {
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        // The detail is logged only when it is non-empty, while the message always goes back to
        // the user.
        if (*failure.detail()) logDiagnostic(where, failure.detail());
        return failure.what();
    } catch (const std::bad_alloc& e) {
        logDiagnostic(where, e.what());
        return kNoMemoryText;
    } catch (const std::exception& e) {
        logDiagnostic(where, e.what());
    } catch (...) {
        logDiagnostic(where, "an exception of an unknown type");
    }
    return std::string(unexpected);
}

std::string systemErrorText(int code) {
    switch (code) {
        case ENOENT: return "no existe el archivo o la carpeta";
        case ENOTDIR: return "una parte de la ruta no es una carpeta";
        case EISDIR: return "la ruta es una carpeta";
        case EACCES:
        case EPERM: return "no tienes permiso";
        case EEXIST: return "ya existe un archivo con ese nombre";
        case ENOSPC:
        case EDQUOT: return "no queda espacio en el disco";
        case EROFS: return "el disco es de solo lectura";
        case EFBIG: return "el archivo es demasiado grande para este disco";
        case ENAMETOOLONG: return "el nombre es demasiado largo";
        case EIO: return "el disco no respondió al leer o escribir";
        case ENOMEM: return "no hubo memoria suficiente";
        case EMFILE:
        case ENFILE: return "hay demasiados archivos abiertos";
        case EBUSY:
        case ETXTBSY: return "el archivo está en uso";
        case EXDEV: return "el destino está en otro disco";
        // For any other code, the number is kept in the text.
        default: return "el sistema rechazó la operación (código " + std::to_string(code) + ")";
    }
}

}  // namespace cuadrix::core
