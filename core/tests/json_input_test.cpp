#include "core/json_input.h"

#include <gtest/gtest.h>

#include <string>

#include "core/failure.h"

namespace cuadrix::core {
namespace {

const std::string kNotJsonStart = "El contenido no es JSON válido: ";
const std::string kKeepOriginal = ". Conserva el original y revisa su formato.";

std::string failureOf(const std::string& text) {
    try {
        readJson(text);
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "(aceptado)";
}

std::string nested(std::size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(ReadJson, KeepsValuesAndKeyOrder) {
    Json value = readJson(
        " {\"z\": 1, \"a\": [true, null, -2.5, 18446744073709551615], \"m\": {\"k\": \"\\u00e9\\ud83d\\ude00\\n\"}}\n");
    EXPECT_EQ(value.dump(), R"({"z":1,"a":[true,null,-2.5,18446744073709551615],"m":{"k":"é😀\n"}})");
    EXPECT_EQ(readJson("\"texto\"").get<std::string>(), "texto");
    EXPECT_EQ(readJson("[]"), Json::array());
    EXPECT_EQ(readJson("{}"), Json::object());
    // A repeated key keeps its first place and its last value, as the library's parser does.
    EXPECT_EQ(readJson(R"({"a":1,"b":2,"a":3})").dump(), R"({"a":3,"b":2})");
}

TEST(ReadJson, RefusesWhatIsNotJsonWithReasonAndPlace) {
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"", "no contiene ningún dato"},
        {" \n\t", "no contiene ningún dato"},
        {"{\"a\": 1", "el contenido termina antes de cerrar todos sus elementos (línea 1, columna 7)"},
        {"[\"abc", "el contenido termina antes de cerrar todos sus elementos"},
        {"{\n  \"a\": ,\n}", "hay un elemento inesperado (línea 2, columna 8)"},
        {"[\"é\", x]", "hay un carácter inesperado (línea 1, columna 7)"},
        {"[1] [2]", "hay contenido después del final del valor (línea 1, columna 5)"},
        {"[01]", "hay un elemento inesperado (línea 1, columna 3)"},
        {"[1.]", "un número está mal escrito"},
        {"[1e999]", "un número es demasiado grande"},
        {"[\"a\x01\"]", "un texto contiene un carácter no permitido o UTF-8 mal formado"},
        {"[\"\xff\"]", "un texto contiene un carácter no permitido o UTF-8 mal formado"},
        {"{'a': 1}", "hay un carácter inesperado (línea 1, columna 2)"},
        {"[1] // nota", "hay contenido después del final del valor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string message = failureOf(c.text);
        EXPECT_EQ(message.rfind(kNotJsonStart, 0), 0u) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_TRUE(message.ends_with(kKeepOriginal)) << message;
    }
}

TEST(ReadJson, NestingLimit) {
    EXPECT_NO_THROW(readJson(nested(kMaxJsonDepth, "[", "1", "]")));
    EXPECT_NO_THROW(readJson(nested(kMaxJsonDepth, "{\"a\":", "1", "}")));

    const std::string tooDeep =
        "El contenido tiene más de 512 niveles de elementos anidados, por lo que Cuadrix no lo puede leer." +
        kKeepOriginal.substr(1);
    EXPECT_EQ(failureOf(nested(kMaxJsonDepth + 1, "[", "", "]")), tooDeep);
    EXPECT_EQ(failureOf(nested(kMaxJsonDepth + 1, "{\"a\":", "{}", "}")), tooDeep);
    // Far deeper than any stack could take by recursion, closed or not.
    EXPECT_EQ(failureOf(nested(1'000'000, "[", "", "]")), tooDeep);
    EXPECT_EQ(failureOf(std::string(1'000'000, '[')), tooDeep);
    // Brackets inside a text are not nesting.
    EXPECT_NO_THROW(readJson("[\"" + std::string(10'000, '[') + "\"]"));
}

TEST(ReadJson, TextLengthLimitCountsDecodedBytes) {
    const JsonLimits small{.maxTextBytes = 12};
    auto refusedSmall = [&](const std::string& text) {
        try {
            readJson(text, small);
        } catch (const Failure& failure) {
            return std::string(failure.what()).rfind("Un texto dentro del contenido supera el límite de 12 bytes", 0) == 0;
        }
        return false;
    };
    EXPECT_EQ(readJson("[\"123456789012\"]", small)[0].get_ref<const std::string&>().size(), 12u);
    EXPECT_TRUE(refusedSmall("[\"1234567890123\"]"));
    EXPECT_TRUE(refusedSmall("{\"1234567890123\": 1}"));
    EXPECT_TRUE(refusedSmall("[\"1234567890123"));  // never closed
    // Escapes count as what they decode to: "\u00e9" two bytes, "\"" one, a surrogate pair four.
    EXPECT_EQ(readJson("\"\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\"", small).get_ref<const std::string&>(), "éééééé");
    EXPECT_TRUE(refusedSmall("\"\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9x\""));
    EXPECT_EQ(readJson("\"\\ud83d\\ude00\\ud83d\\ude00\\\"\\n\\t\\/\"", small).get_ref<const std::string&>(),
              "😀😀\"\n\t/");
    EXPECT_TRUE(refusedSmall("\"\\ud83d\\ude00\\ud83d\\ude00\\u0800\\u0041\\u0041\""));
    // Texts are measured one by one.
    EXPECT_NO_THROW(readJson("[\"123456789012\", \"123456789012\"]", small));

    // The real limit, one byte over; the check runs before any copy is made.
    EXPECT_EQ(failureOf("[\"" + std::string(kMaxJsonTextBytes + 1, 'A') + "\"]"),
              "Un texto dentro del contenido supera el límite de 120,000,000 bytes, por lo que Cuadrix no lo "
              "puede leer. Conserva el original y revisa su formato.");
}

}  // namespace
}  // namespace cuadrix::core
