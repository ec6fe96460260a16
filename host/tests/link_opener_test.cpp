/*
 * Tests openExternal's address check and ProcessLauncher. openExternal hands the address,
 * untrimmed and unchanged, to a Launcher only when it parses and its scheme is http, https or
 * mailto in any case. Otherwise it fails with kLinkSchemeRefused or kInvalidLink and the launcher
 * is never called. ProcessLauncher runs a program with the address as its single argument and
 * reports a non-zero exit or a failed start in Spanish.
 */
#include "host/link_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "host/tests/store_fixture.h"

namespace cuadrix::host {
namespace {

using testing::detailOf;
using testing::failureOf;
using testing::TempFolder;

// Records each address instead of launching anything.
class RecordingLauncher final : public Launcher {
public:
    void open(const std::string& address) override { opened.push_back(address); }
    std::vector<std::string> opened;
};

// Addresses that parse but use another scheme are refused. Malformed ones are invalid: a missing
// scheme or host, a space or "<", a port over 65535 or with a letter, an unclosed bracket, an IPv4
// host with an octet over 255 or five parts, empty host after userinfo, and a bad percent escape.
TEST(LinkOpener, SchemesAndMalformedAddresses) {
    struct Case {
        std::string url;
        std::string failure;  // "" when it is handed to the launcher
    } cases[] = {
        {"https://www.sat.gob.mx/consultas", ""},
        {"http://127.0.0.1:8765/?t=abc", ""},
        {"HTTPS://Example.COM/Ruta", ""},
        {"mailto:contacto@cuadrix.mx?subject=Hola", ""},
        {"mailto:", ""},
        {"  https://example.com/  ", ""},
        {"https:example.com", ""},  // special schemes tolerate missing slashes
        {"http://[::1]:8080/", ""},
        {"http://user:pw@example.com/", ""},
        {"file:///etc/passwd", kLinkSchemeRefused},
        {"ftp://example.com/a", kLinkSchemeRefused},
        {"cuadrix://app/index.html", kLinkSchemeRefused},
        {"javascript:alert(1)", kLinkSchemeRefused},
        {"data:text/html,<b>x</b>", kLinkSchemeRefused},
        {"", kInvalidLink},
        {"palabras sueltas", kInvalidLink},
        {"/ruta/relativa", kInvalidLink},
        {"example.com", kInvalidLink},
        {"//example.com/a", kInvalidLink},
        {"1http://example.com", kInvalidLink},
        {"http://", kInvalidLink},
        {"https:///", kInvalidLink},
        {"http://exa mple.com/", kInvalidLink},
        {"http://example.com:99999/", kInvalidLink},
        {"http://example.com:8o/", kInvalidLink},
        {"http://[::1/", kInvalidLink},
        {"http://256.1.1.1/", kInvalidLink},
        {"http://1.2.3.4.5/", kInvalidLink},
        {"http://user@/", kInvalidLink},
        {"http://a%zz.com/", kInvalidLink},
        {"http://ex<ample.com/", kInvalidLink},
    };
    for (const Case& c : cases) {
        RecordingLauncher launcher;
        EXPECT_EQ(failureOf([&] { openExternal(c.url, launcher); }), c.failure) << c.url;
        if (c.failure.empty()) EXPECT_EQ(launcher.opened, std::vector<std::string>{c.url}) << c.url;
        else EXPECT_TRUE(launcher.opened.empty()) << c.url;
    }
}

// A stand-in program that records its arguments, one per line.
std::filesystem::path recorder(const std::filesystem::path& folder, int exitStatus) {
    // The script appends each argument as its own line to "args" in the same folder and exits with
    // the given status. Mode 0700 lets it run.
    std::filesystem::path script = folder / "abrir";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" << (folder / "args").string()
                          << "\"; done\nexit " << exitStatus << "\n";
    chmod(script.c_str(), 0700);
    return script;
}

// The address holds ";", "&" and "$(...)". If a shell read it, the marker file would exist. The
// recorder must receive exactly one line equal to the whole address.
TEST(ProcessLauncher, PassesTheAddressAsOneArgumentWithoutAShell) {
    TempFolder folder;
    std::filesystem::path marker = folder.path() / "inyectado";
    std::string url = "https://example.com/?a=1;touch " + marker.string() + "&b=$(touch " + marker.string() + ")";
    ProcessLauncher launcher(recorder(folder.path(), 0));
    openExternal(url, launcher);
    std::ifstream args(folder.path() / "args");
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(args, line)) lines.push_back(line);
    EXPECT_EQ(lines, std::vector<std::string>{url});
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// A program that exits with status 4 gives a sentence naming it and the status. A program that
// cannot start gives a Spanish sentence, while detailOf returns the system's text.
TEST(ProcessLauncher, ReportsProgramsThatFailOrCannotStart) {
    TempFolder folder;
    std::filesystem::path failing = recorder(folder.path(), 4);
    ProcessLauncher exits(failing);
    EXPECT_EQ(failureOf([&] { exits.open("https://example.com"); }),
              "«" + failing.string() + "» terminó con el estado 4.");
    ProcessLauncher missing("cuadrix-programa-que-no-existe");
    EXPECT_EQ(failureOf([&] { missing.open("https://example.com"); }),
              "No se pudo iniciar «cuadrix-programa-que-no-existe»: no existe el archivo o la carpeta.");
    EXPECT_EQ(detailOf([&] { missing.open("https://example.com"); }), "No such file or directory");
}

}  // namespace
}  // namespace cuadrix::host
