/*
 * Checks readPdfDocument against PDF files that the test builds byte by byte. pdfFile lays out a
 * catalog, a page tree, one font, and then a page object and a content stream for each page, with
 * an optional RC4 Encrypt dictionary, and writes a matching xref table and trailer. readPdf wraps
 * the bytes in a pending document that already holds one earlier finding. Each check can therefore
 * confirm that the reader appends exactly one finding and leaves the earlier one alone.
 * expectConfirm and expectUnread fix the exact wording of the two outcomes: text read but needing
 * confirmation, or the document kept without text.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include "core/utf8.h"
#include "intake/document_text.h"
#include "intake/findings.h"
#include "intake/import_file.h"
#include "intake/pdf_text.h"

namespace cuadrix::intake {
namespace {

// ---- PDF files written in code: Helvetica text, one content stream per page ----

using Page = std::vector<std::string>;  // lines of text; no lines: a page with only a drawing

// An empty user password lets anyone open the file, so only the owner password restricts it; a
// non-empty user password locks the file.
struct Passwords {
    std::string user;
    std::string owner;
};

// Latin-1 text in a PDF literal string, for the WinAnsi-encoded font.
std::string pdfString(const std::string& utf8) {
    // Each UTF-8 character is cut down to one byte. Parentheses and backslash get a backslash
    // because they delimit literal strings. Bytes of 0x80 and above become three-digit octal
    // escapes: "ó" (0xF3 = 243) is written as \363.
    std::string out = "(";
    for (size_t i = 0; i < utf8.size();) {
        const core::DecodedCharacter c = core::decodeUtf8At(utf8, i);
        i += c.length;
        const auto byte = static_cast<unsigned char>(c.value);  // the texts here are all Latin-1
        if (byte == '(' || byte == ')' || byte == '\\') out += '\\';
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            out += octal;
        }
    }
    return out + ")";
}

std::string pageContent(const Page& lines) {
    // A page with no lines gets only a filled grey rectangle and no text operators, so the reader
    // finds a page without extractable text, as in a scan.
    if (lines.empty()) return "0.8 g 72 72 468 648 re f\n";
    // Opens a text object with font F1 at size 7 and a leading of 9, starting near the top left.
    // Each line is shown with Tj, and T* then moves down one leading.
    std::string content = "BT /F1 7 Tf 9 TL 40 780 Td\n";
    for (const std::string& line : lines) content += pdfString(line) + " Tj T*\n";
    return content + "ET\n";
}

// Returns the raw 16-byte MD5 digest as a string, not hex.
std::string md5(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), size);
}

// Key schedule followed by a keystream XOR, so the same call both encrypts and decrypts. The key
// must not be empty, because its size is the modulus at each key-schedule step.
std::string rc4(const std::string& key, const std::string& data) {
    unsigned char s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    std::string out = data;
    for (size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        out[n] = static_cast<char>(out[n] ^ s[(s[i] + s[j]) & 0xFF]);
    }
    return out;
}

// Uppercase, two digits per byte; used for the /O, /U and /ID hex strings.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

// The standard security handler, revision 2 (40-bit RC4), as any PDF writer produces it.
struct Rc4Security {
    // The bytes appended to any password shorter than 32 bytes; the reader pads with the same
    // table, so it must stay byte for byte as it is.
    static constexpr unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                                   0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                                   0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
    // Enters the key derivation as four little-endian bytes and is also written to /P. If the two
    // disagree, the reader derives another key and cannot decrypt.
    static constexpr int32_t kPermissions = -4;
    // Feeds the key derivation and is written twice as the trailer /ID; the reader takes the ID
    // from the trailer, so both uses must be the same bytes.
    std::string fileId = "cuadrix-fixture!";
    std::string owner, user, key;

    // Always returns exactly 32 bytes: longer passwords are cut, and an empty password becomes the
    // padding table alone.
    static std::string padded(const std::string& password) {
        std::string out = password.substr(0, 32);
        out.append(reinterpret_cast<const char*>(kPadding), 32 - out.size());
        return out;
    }

    // Order matters. O is computed first, by encrypting the padded user password with 5 bytes of
    // the MD5 of the padded owner password. The file key then hashes the padded user password, O,
    // P and the file ID, so it cannot exist before O does. U is the padding encrypted with that
    // 40-bit key.
    explicit Rc4Security(const Passwords& passwords) {
        owner = rc4(md5(padded(passwords.owner)).substr(0, 5), padded(passwords.user));
        std::string permissions(4, '\0');
        // -4 as uint32 is 0xFFFFFFFC, written low byte first: FC FF FF FF.
        for (int i = 0; i < 4; ++i) permissions[i] = static_cast<char>((static_cast<uint32_t>(kPermissions) >> (8 * i)) & 0xFF);
        key = md5(padded(passwords.user) + owner + permissions + fileId).substr(0, 5);
        user = rc4(key, padded(""));
    }

    // The object key is the 5-byte file key plus the low three bytes of the object number and two
    // zero generation bytes, hashed with MD5; 10 of those bytes (5 + 5) key the RC4. Object 5
    // yields key + 05 00 00 00 00.
    std::string encrypt(int object, const std::string& data) const {
        std::string objectKey = key;
        objectKey += static_cast<char>(object & 0xFF);
        objectKey += static_cast<char>((object >> 8) & 0xFF);
        objectKey += static_cast<char>((object >> 16) & 0xFF);
        objectKey += std::string(2, '\0');
        return rc4(md5(objectKey).substr(0, 10), data);
    }
};

std::string pdfFile(const std::vector<Page>& pages, const std::optional<Passwords>& passwords = std::nullopt) {
    std::optional<Rc4Security> security;
    if (passwords) security.emplace(*passwords);

    std::vector<std::string> objects;
    std::string kids;
    // Objects 1 to 3 are the catalog, the page tree and the font; page i then takes number 4+2i
    // and its content 5+2i. For two pages, kids is "4 0 R 6 0 R ".
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        const int contentObject = static_cast<int>(5 + 2 * i);
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + std::to_string(contentObject) + " 0 R >>");
        std::string content = pageContent(pages[i]);
        // Only content streams are encrypted, since no other object holds strings or streams.
        // Encryption happens before /Length is written, and RC4 keeps the length.
        if (security) content = security->encrypt(contentObject, content);
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    // The Encrypt dictionary is pushed last, so its object number equals objects.size(), which the
    // trailer uses. It is itself left unencrypted.
    if (security) {
        objects.push_back("<< /Filter /Standard /V 1 /R 2 /O <" + hex(security->owner) + "> /U <" + hex(security->user) +
                          "> /P " + std::to_string(Rc4Security::kPermissions) + " >>");
    }

    // The second line is a comment of high bytes, which marks the file as binary.
    std::string file = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each offset is taken before the object is appended, so it points at the "N 0 obj" line
        // the xref must name.
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = file.size();
    // Subsection 0..n, where entry 0 is the head of the free list. Every entry is exactly 20 bytes
    // (10-digit offset, 5-digit generation, type, space, newline), which is why entry holds 21
    // with the NUL.
    file += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        file += entry;
    }
    // /Size counts object 0 too, hence objects.size() + 1.
    file += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
    if (security) {
        file += " /Encrypt " + std::to_string(objects.size()) + " 0 R /ID [<" + hex(security->fileId) + "> <" +
                hex(security->fileId) + ">]";
    }
    // startxref gives the byte offset of the "xref" keyword recorded above.
    return file + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// One line per page, "Página n", so the extracted text can be checked line by line against page
// numbers.
std::vector<Page> numberedPages(int count) {
    std::vector<Page> pages;
    for (int n = 1; n <= count; ++n) pages.push_back({"Página " + std::to_string(n)});
    return pages;
}

// ---- reading ----

struct Reading {
    Json document;
    Json issues;
};

// The earlier finding is there to prove that readPdfDocument appends to the list instead of
// replacing it.
Reading readPdf(const std::string& bytes) {
    Reading reading{{{"id", "doc-7"}, {"name", "estado.pdf"}, {"mime", "application/pdf"}, {"status", "pending"}},
                    Json::array({{{"code", "EARLIER"}}})};
    readPdfDocument(bytes, reading.document, reading.issues);
    return reading;
}

// The one finding appended after the earlier one, with every field of an importer finding.
const Json& onlyNewIssue(const Reading& reading) {
    // EXPECT rather than ASSERT, so the helper still returns back() and the callers go on checking
    // the other fields.
    EXPECT_EQ(reading.issues.size(), 2u);
    EXPECT_EQ(reading.issues.front()["code"], "EARLIER");
    const Json& issue = reading.issues.back();
    std::set<std::string> keys;
    for (const auto& item : issue.items()) keys.insert(item.key());
    EXPECT_EQ(keys, (std::set<std::string>{"id", "code", "title", "detail", "suggestion", "sourceId", "severity"}));
    EXPECT_FALSE(issue["id"].get<std::string>().empty());
    EXPECT_EQ(issue["sourceId"], "doc-7");
    EXPECT_EQ(issue["severity"], "warning");
    return issue;
}

void expectConfirm(const Reading& reading, const std::string& detail) {
    const Json& issue = onlyNewIssue(reading);
    EXPECT_EQ(issue["code"], finding::PDF_CONFIRM);
    EXPECT_EQ(issue["title"], "PDF leído; falta confirmar datos");
    EXPECT_EQ(issue["detail"], detail);
    EXPECT_EQ(issue["suggestion"],
              "Confirma fechas, importes y operaciones mediante captura o chat; para un PDF escaneado adjunta sus "
              "páginas como imagen.");
}

void expectUnread(const Reading& reading, const std::string& detail) {
    const Json& issue = onlyNewIssue(reading);
    EXPECT_EQ(issue["code"], finding::PDF_READ);
    EXPECT_EQ(issue["title"], "PDF pendiente de lectura");
    EXPECT_EQ(issue["detail"], detail);
    EXPECT_EQ(issue["suggestion"], "Usa un PDF sin contraseña o adjunta la página como imagen.");
    // A PDF that could not be read must carry no text key at all, and its name and status must
    // stay unchanged.
    EXPECT_FALSE(reading.document.contains("text"));
    EXPECT_EQ(reading.document["name"], "estado.pdf");
    EXPECT_EQ(reading.document["status"], "pending");
}

// Splits on '\n' and always returns at least one element: "a\nb" gives {"a","b"}, "" gives {""},
// and a trailing newline gives an empty last element.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) out.push_back(text.substr(start, end - start));
    out.push_back(text.substr(start));
    return out;
}

TEST(PdfText, ItemsOfAPageJoinedBySpacesAndPagesByLineBreaks) {
    const Reading reading = readPdf(pdfFile({
        {"Estado de cuenta", "Depósito (nómina) $1,160.00"},
        {"Página dos"},
    }));
    // The escaped parentheses in "(nómina)" come back as plain characters, and the two items of
    // page one are joined by a space.
    EXPECT_EQ(reading.document["text"], "Estado de cuenta Depósito (nómina) $1,160.00\nPágina dos");
    expectConfirm(reading, "Texto extraído de 2 páginas.");
}

TEST(PdfText, ReadsTheFirstFortyPagesOnly) {
    struct Case {
        int pages;
        const char* detail;
    };
    // 40 and 41 bracket kPdfPageLimit; the note about the limit appears in the detail only once
    // the file has more pages than are read.
    for (const Case& c : {Case{1, "Texto extraído de 1 páginas."}, Case{40, "Texto extraído de 40 páginas."},
                          Case{41, "Texto extraído de 40 páginas (lectura inicial limitada a 40 páginas)."},
                          Case{55, "Texto extraído de 40 páginas (lectura inicial limitada a 40 páginas)."}}) {
        SCOPED_TRACE(c.pages);
        const Reading reading = readPdf(pdfFile(numberedPages(c.pages)));
        const std::vector<std::string> read = lines(reading.document["text"]);
        const int expected = std::min(c.pages, kPdfPageLimit);
        ASSERT_EQ(read.size(), static_cast<size_t>(expected));
        for (int n = 1; n <= expected; ++n) EXPECT_EQ(read[n - 1], "Página " + std::to_string(n));
        expectConfirm(reading, c.detail);
    }
}

// Per page, 60 lines of 47 characters joined by spaces give 2,879 characters; 40 pages plus 39
// line breaks give 115,199 characters, well past the cut.
TEST(PdfText, TextIsCutAtOneHundredThousandCharacters) {
    // 40 pages of 60 lines of two-byte letters: about 115,000 characters and twice as many bytes.
    const Page page(60, "ñandú ñandú ñandú ñandú ñandú ñandú ñandú ñandú");
    const Reading reading = readPdf(pdfFile(std::vector<Page>(40, page)));
    const std::string text = reading.document["text"];
    // Decoding leaves the text unchanged only if it is valid UTF-8. The two firstCharacters checks
    // below together show that the text is exactly 100,000 characters long.
    EXPECT_EQ(decodeUtf8(text), text);  // no character cut in half
    EXPECT_EQ(firstCharacters(text, 100'000), text);
    EXPECT_NE(firstCharacters(text, 99'999), text);
    EXPECT_EQ(firstCharacters(text, 17), "ñandú ñandú ñandú");
    // The cut does not change the detail: it still counts 40 pages.
    expectConfirm(reading, "Texto extraído de 40 páginas.");
}

TEST(PdfText, PagesWithoutTextLookScanned) {
    // Pages that only draw still give a confirm finding, not an unread one, and the text key is
    // present but empty.
    const Reading reading = readPdf(pdfFile({Page{}, Page{}, Page{}}));
    EXPECT_EQ(reading.document["text"], "");
    expectConfirm(reading, "El PDF parece escaneado y no contiene texto extraíble.");
}

TEST(PdfText, PasswordProtectedPdfIsKeptWithoutText) {
    // "secreto" is the user password, so the file cannot be opened without it.
    const std::string locked = pdfFile({{"Saldo final $2,500.00"}}, Passwords{"secreto", "dueño"});
    // The fixture is a real encrypted file: with its password poppler reads the text.
    std::unique_ptr<poppler::document> opened(
        poppler::document::load_from_raw_data(locked.data(), static_cast<int>(locked.size()), "", "secreto"));
    // The third argument of load_from_raw_data is the owner password, left empty; the fourth is
    // the user password. Opening with the user password proves that the encryption is well formed,
    // so a failure in readPdf means the file is locked, not broken.
    ASSERT_TRUE(opened && !opened->is_locked());
    // create_page returns an owned raw pointer; the unique_ptr frees it after the text is taken.
    const poppler::byte_array decrypted = std::unique_ptr<poppler::page>(opened->create_page(0))->text().to_utf8();
    ASSERT_NE(std::string(decrypted.begin(), decrypted.end()).find("Saldo final"), std::string::npos);

    expectUnread(readPdf(locked), "El PDF está protegido con contraseña.");
}

TEST(PdfText, PdfRestrictedOnlyByAnOwnerPasswordIsRead) {
    // With an empty user password, the file key comes from the padding alone, so the reader
    // decrypts without asking and the owner password plays no part.
    const Reading reading = readPdf(pdfFile({{"Saldo final $2,500.00"}}, Passwords{"", "dueño"}));
    EXPECT_EQ(reading.document["text"], "Saldo final $2,500.00");
    expectConfirm(reading, "Texto extraído de 1 páginas.");
}

TEST(PdfText, DamagedFilesBecomeAFindingAndKeepTheDocument) {
    const std::string valid = pdfFile(numberedPages(3));
    // A linear congruential generator seeded with 7, keeping the high bits, so the noise is the
    // same on every run.
    std::string noise(4096, '\0');
    uint32_t state = 7;
    for (char& byte : noise) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 23);
    // An empty input, text that is not a PDF, a bare header with only an end marker, the first 9
    // bytes of a valid file, and a header followed by noise all have to give the same damaged-file
    // finding.
    for (const std::string& bytes : {std::string(), std::string("hola"), std::string("%PDF-1.7\n%%EOF\n"),
                                     valid.substr(0, 9), "%PDF-1.4\n" + noise}) {
        SCOPED_TRACE(bytes.substr(0, 16));
        expectUnread(readPdf(bytes), "El PDF está dañado o no se puede abrir.");
    }
}

}  // namespace
}  // namespace cuadrix::intake
