/*
 * Runs the CLI commands that read a project, build its ledger, write a workbook, answer an engine
 * request or start the desktop window. Input is read whole from a file or stdin, and a backup's
 * "project" member is unwrapped before normalisation. Results go to stdout as two-space-indented
 * JSON or text, each followed by a line break. Failures to open, read or write are thrown as
 * Failure with a Spanish message naming the file, and handlers return kExitOk or kExitFailed.
 */
#include "cli/commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>

#include "core/failure.h"
#include "core/json.h"
#include "core/json_input.h"
#include "core/ledger.h"
#include "core/lifecycle.h"
#include "engine/engine.h"
#include "host/window.h"
#include "workbook/xlsx_writer.h"

namespace cuadrix::cli {
namespace {

using core::Failure;
using core::Json;

const char* const kStdinName = "la entrada estándar";

// The reserve happens only for a non-empty regular file, whose size is known in advance; pipes and
// terminals report no useful size, so the string grows as 64 KiB chunks arrive. The loop stops
// when fread returns 0, and ferror then tells a read failure from end of input. On POSIX, fopen
// can succeed on a folder, so that case shows up here as EISDIR on the first read.
std::string readAll(std::FILE* file, const std::string& name) {
    std::string data;
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        data.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[1 << 16];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, count);
    if (std::ferror(file)) {
        if (errno == EISDIR) throw Failure("«" + name + "» es una carpeta; indica un archivo de proyecto.");
        throw Failure("No se pudo leer " + name + ". Revisa que el archivo esté disponible e inténtalo de nuevo.");
    }
    return data;
}

std::string readInput(const std::string& path) {
    if (path == "-") return readAll(stdin, kStdinName);
    // The unique_ptr with fclose closes the file on every exit, including when readAll throws.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        // ENOTDIR means a component of the path is a regular file, which is reported to the user
        // the same way as a missing file.
        if (errno == ENOENT || errno == ENOTDIR) {
            throw Failure("No se encontró el archivo «" + path + "». Revisa la ruta e inténtalo de nuevo.");
        }
        if (errno == EACCES) throw Failure("No tienes permiso para leer el archivo «" + path + "».");
        throw Failure("No se pudo abrir el archivo «" + path + "». Revisa la ruta e inténtalo de nuevo.");
    }
    // The file name goes in with guillemets so messages read «path», while stdin uses its
    // descriptive name unquoted.
    return readAll(file.get(), "«" + path + "»");
}

// One result and a line break on stdout.
void writeText(std::string text) {
    // The text is taken by value so the line break is added to the local copy; flushing before the
    // stream check makes a failed write surface here as a Failure instead of being lost at exit.
    text += '\n';
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    if (!std::cout) throw Failure("No se pudo escribir el resultado en la salida estándar.");
}

// Two-space indentation for every command, so outputs can be compared and read alike.
void writeJson(const Json& value) { writeText(value.dump(2, ' ', false, Json::error_handler_t::replace)); }

}  // namespace

const std::string& usageText() {
    static const std::string text =
        "Uso: cuadrix <comando> [argumentos]\n"
        "\n"
        "Cuadrix: contabilidad para México (régimen 601, régimen 612 y prácticas escolares).\n"
        "\n"
        "Comandos:\n"
        "  sample MODO        Proyecto de demostración como JSON; MODO: student, business o individual.\n"
        "  ledger PROYECTO    Resultados contables (diario, balanza, estados, inventarios, conciliación e\n"
        "                     impuestos) como JSON. PROYECTO es un proyecto JSON o un respaldo .cuadrix;\n"
        "                     \"-\" lo lee de la entrada estándar.\n"
        "  export PROYECTO -o SALIDA.xlsx\n"
        "                     Libro de Excel con fórmulas vinculadas (diario, mayor, balanza, estados,\n"
        "                     tarjetas de almacén, conciliación y papeles fiscales) del proyecto o respaldo.\n"
        "                     Escribe {\"output\": ..., \"bytes\": ...} por la salida estándar.\n"
        "  import PROYECTO ARCHIVO... -o SALIDA.cuadrix\n"
        "                     Importa CFDI, estados de cuenta, PDF, imágenes y textos al proyecto como\n"
        "                     propuestas sin confirmar y escribe el respaldo. Una línea por archivo en la\n"
        "                     salida estándar: nombre, estado, propuestas y primer hallazgo, separados por\n"
        "                     tabuladores.\n"
        "  audit LIBRO.xlsx   Auditoría de fórmulas de una práctica de Excel como JSON.\n"
        "  repair LIBRO.xlsx -o SALIDA.xlsx\n"
        "                     Copia con las reparaciones verificables y la hoja Revisión Cuadrix.\n"
        "  review LIBRO.xlsx [--answers R.json] [--context NOTA] [--model MODELO]... [--accept ID]...\n"
        "         -o SALIDA.xlsx | LIBRO.xlsx... --out-dir CARPETA\n"
        "                     Revisión de la práctica: repara, vincula hojas, aplica respuestas y escribe la\n"
        "                     copia con la hoja Revisión Cuadrix; el resultado sin la copia sale como JSON.\n"
        "                     Con --out-dir revisa varios libros en paralelo (LIBRO__corregida.xlsx).\n"
        "  engine             Lee una solicitud {\"op\": ..., \"args\": {...}} de la entrada estándar y\n"
        "                     escribe la respuesta {\"ok\": ...} o {\"error\": ...}.\n"
        "  app                Ventana de escritorio: abre el almacén seguro y muestra las pantallas.\n"
        "  serve [--port N]   Modo navegador: servidor en 127.0.0.1 (puerto 8765; 0 elige uno libre).\n"
        "                     La primera línea es la dirección con el código de acceso; Ctrl-C lo detiene.\n"
        "\n"
        "Los resultados salen como JSON con sangría de dos espacios por la salida estándar; los mensajes,\n"
        "por la salida de errores.\n"
        "Código de salida: 0 correcto; 1 la operación falló (también cuando engine responde con \"error\");\n"
        "2 uso incorrecto.\n";
    // The static local is built on the first call, and the returned reference stays valid for the
    // rest of the program.
    return text;
}

int runSample(const std::string& mode) {
    writeJson(core::sampleProject(mode));
    return kExitOk;
}

namespace {

// A Project file or a backup, normalised.
Json readProject(const std::string& path) {
    Json value = core::readJson(readInput(path));
    // A backup file keeps the Project in its "project" member; a bare Project is read as is.
    if (value.is_object()) {
        auto member = value.find("project");
        if (member != value.end()) {
            // Moving the member out avoids copying a possibly large project; only an object with a
            // "project" member counts as a backup, so arrays and other values go through as a bare
            // project.
            Json project = std::move(*member);
            return core::normalizeProject(std::move(project));
        }
    }
    return core::normalizeProject(std::move(value));
}

void writeOutput(const std::string& path, const std::string& bytes) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    // An unopened file, a short write and a failed close all lead to the same Failure; fclose is
    // checked too because buffered data may only fail to reach the disk when the file is closed.
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // release hands the pointer to the explicit fclose so the unique_ptr does not close it a
    // second time.
    if (file) written = std::fclose(file.release()) == 0 && written;
    if (!written) {
        throw Failure("No se pudo escribir el archivo «" + path + "». Revisa la carpeta y el espacio disponible.");
    }
}

}  // namespace

int runLedger(const std::string& path) {
    Json project = readProject(path);
    // An indentation of 2 matches writeJson, so every command's output has the same layout.
    writeText(core::dumpLedger(core::buildLedger(project), 2));
    return kExitOk;
}

int runExport(const std::string& path, const std::string& output) {
    Json project = readProject(path);
    const std::string bytes = workbook::writeWorkbook(project, core::buildLedger(project));
    // The workbook is written before the summary, so if writing fails nothing is printed on
    // stdout.
    writeOutput(output, bytes);
    Json summary = Json::object();
    summary["output"] = output;
    summary["bytes"] = bytes.size();
    writeJson(summary);
    return kExitOk;
}

int runEngine() {
    // The reply goes to stdout even when it reports an error; the error member is then read as a
    // string, echoed on stderr, and the exit code becomes kExitFailed.
    Json reply = engine::handleRequestJson(readAll(stdin, kStdinName));
    writeJson(reply);
    auto error = reply.find("error");
    if (error == reply.end()) return kExitOk;
    std::cerr << error->get<std::string>() << '\n';
    return kExitFailed;
}

int runApp() { return host::runDesktopApp(); }

}  // namespace cuadrix::cli
