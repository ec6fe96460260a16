#include "core/json_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/failure.h"
#include "core/json_writer.h"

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

// The reader builds well-formed text itself and leaves the rest to the library's parser;
// both roads must give the library's value, number types included.
TEST(ReadJson, SameValueAsTheLibraryParser) {
    const char* texts[] = {
        R"({"a":{"x":1},"b":[],"a":[2,{"c":"d","c":"e"}]})",
        "\xEF\xBB\xBF {\"bom\": true}",
        R"(["\"\\\/\b\f\n\r\t", "\u0000\u001f\u00e9\u20ac\ud83d\ude00", "é€😀"])",
        R"([0, -0, 1.0, -1.5e-3, 2E+2, 9223372036854775807, -9223372036854775808, -9223372036854775809,
            18446744073709551615, 18446744073709551616, 1e308, 4.9e-324, 0.1])",
        R"( [ true , false , null , "" , { } , [ [ ] ] ] )",
        R"({"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,"k13":13,
            "k14":14,"k15":15,"k16":16,"k17":17,"k18":18,"k19":19,"k20":20,"k21":21,"k22":22,"k23":23,"k24":24,
            "k25":25,"k26":26,"k27":27,"k28":28,"k29":29,"k30":30,"k31":31,"k32":32,"k33":33,"k2":"again"})",
    };
    auto types = [](const Json& value) {
        std::string out;
        std::vector<const Json*> stack{&value};
        while (!stack.empty()) {
            const Json* v = stack.back();
            stack.pop_back();
            out += v->type_name();
            out += v->is_number_unsigned() ? "u" : v->is_number_integer() ? "i" : "";
            for (const auto& item : *v)
                if (v->is_structured()) stack.push_back(&item);
        }
        return out;
    };
    for (const char* text : texts) {
        Json expected = Json::parse(text);
        Json value = readJson(text);
        EXPECT_EQ(value.dump(), expected.dump()) << text;
        EXPECT_EQ(types(value), types(expected)) << text;
    }
    // Texts the library refuses are refused the same way, whichever road saw them first.
    const char* refused[] = {"[1,]", "{\"a\" 1}", "[01]", "[1.]", "[-]", "\"\\ud800\"", "\"\\udc00\"", "\"\\x\"",
                             "\"\xC3\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE0\x80\x80\"",
                             "\"a\x01\"", "[1e400]", "\xEF\xBB", "[tru]", "[nul]", "{\"a\":1}}", "{,}"};
    for (const char* text : refused) {
        EXPECT_THROW(Json::parse(text), Json::exception) << text;
        EXPECT_NE(failureOf(text), "(aceptado)") << text;
    }
}

// A large text is shared between two threads at an item boundary of a large array; the
// value and every refusal must stay those of one reader. One item per line, so places are easy
// to name; texts hold brackets, commas, quotes and escapes that a careless scan would take for
// structure, at every offset of its 64-byte blocks.
std::string listText(std::size_t items, const std::string& tail = R"("tail":[1,2,{"z":[3]}])") {
    const char* texts[] = {R"(a,b]c)", R"(q\"[x]\\)", R"(\\)", R"(\u005b\u005d{\"},)", "é[😀]", R"(}{)", ""};
    std::string text = "{\"head\":{\"a\":[1,[2,[3]]],\"b\":\"[\"},\n\"list\":[\n";
    for (std::size_t i = 0; i < items; ++i) {
        if (i > 0) text += ",\n";
        text += R"({"id":"op-)" + std::to_string(i) + R"(","t":")" + std::string(i % 61, 'x') + texts[i % 7] +
                R"(","n":)" + std::to_string(i) + R"(,"ids":["s)" + std::to_string(i % 5) + R"(",[]],"f":)" +
                (i % 3 ? "true" : "null") + "}";
    }
    text += "\n],\n" + tail + "}";
    return text;
}

TEST(ReadJson, SharedReadingGivesTheSameValueAndRefusals) {
    const JsonLimits shared{.sharedBytes = 1, .alwaysShare = true};
    auto failureShared = [&](const std::string& text) {
        try {
            readJson(text, shared);
        } catch (const Failure& failure) {
            return std::string(failure.what());
        }
        return std::string("(aceptado)");
    };
    const std::size_t items = 600;
    const std::string valid = listText(items);
    EXPECT_EQ(readJson(valid, shared).dump(), Json::parse(valid).dump());
    // The large array more than once, and a repeated name after it that replaces it.
    const std::string twice = listText(items, R"("again":)" + listText(items / 2) + R"(,"list":"replaced")");
    EXPECT_EQ(readJson(twice, shared).dump(), Json::parse(twice).dump());
    // A large array at the top.
    const std::string top = "[" + valid + "," + valid + "]";
    EXPECT_EQ(readJson(top, shared).dump(), Json::parse(top).dump());
    // Well over the size at which every reading is shared.
    const std::string large = listText(12'000);
    ASSERT_GT(large.size(), kSharedJsonBytes);
    EXPECT_EQ(readJson(large).dump(), Json::parse(large).dump());

    // Item k is on line k + 3: a fault in it is refused and placed there, wherever the text was split.
    for (std::size_t k = 1; k < items; k += 37) {
        SCOPED_TRACE(k);
        const std::string item = R"({"id":"op-)" + std::to_string(k) + R"(")";
        const std::size_t at = valid.find(item);
        ASSERT_NE(at, std::string::npos);
        const std::string line = "(línea " + std::to_string(k + 3) + ", columna ";
        std::string faults[] = {valid, valid, valid, valid};
        faults[0].insert(at + 1, "x");                                // {x"id": …
        faults[1].insert(at, ",");                                    // ,\n,{"id": …
        faults[2].erase(faults[2].find('"', at + item.size()), 1);    // a text left open
        faults[3].insert(faults[3].find('\n', at) - 1, ",");         // a trailing comma in the item
        for (const auto& text : faults) {
            std::string message = failureShared(text);
            EXPECT_EQ(message, failureOf(text));
            EXPECT_EQ(message.rfind(kNotJsonStart, 0), 0u) << message;
            if (&text != &faults[2]) {
                EXPECT_NE(message.find(line), std::string::npos) << message;
            }
        }
    }
    // Too deep inside the second part; cut short inside the large array.
    std::string deep = valid;
    deep.insert(deep.rfind("\n]"), ",\n" + nested(kMaxJsonDepth, "[", "", "]"));
    EXPECT_NE(failureShared(deep).find("niveles de elementos anidados"), std::string::npos);
    EXPECT_NE(failureShared(valid.substr(0, valid.size() * 3 / 4)).find("termina antes de cerrar"), std::string::npos);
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

// The writer walks a record to exactly the text dump gives, compact and indented, and when told
// to refuse, a malformed text stops it with the Spanish sentence instead of a replaced character.
TEST(JsonWriterTest, TreeWritesWhatDumpWritesAndRefusesMalformedText) {
    const std::vector<Json> values = {
        Json::parse(R"({"a":[1,-2,3.25,1e300,true,false,null,{},[]],"b":{"c":"x\u0001\"\\\n\t"},"ñ":"año €𝄞"})"),
        Json::array({Json::object(), Json::array({Json::array()}), Json(std::uint64_t{18446744073709551615u})}),
        Json("solo texto"),
        Json(nullptr),
    };
    for (const Json& value : values)
        for (int indent : {-1, 0, 2}) {
            std::string out;
            JsonWriter(out, indent, BadUtf8::refuse).tree(value);
            EXPECT_EQ(out, value.dump(indent)) << indent;
        }

    // Long texts are scanned eight bytes at a time: a byte that needs attention at any place.
    for (const std::string special : {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "ñ", "😀", " ", "~"})
        for (std::size_t at = 0; at <= 20; ++at) {
            std::string text(24, 'A');
            text.replace(at, 1, special);
            std::string out;
            JsonWriter(out, -1, BadUtf8::refuse).tree(Json(text));
            EXPECT_EQ(out, Json(text).dump()) << at;
        }

    for (const std::string bad : {"ma\xC3", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\xC0\xAF"}) {
        Json value = {{"texto", bad}};
        std::string out;
        try {
            JsonWriter(out, -1, BadUtf8::refuse).tree(value);
            ADD_FAILURE() << "aceptado";
        } catch (const Failure& failure) {
            EXPECT_STREQ(failure.what(), kTextNotUtf8);
        }
        std::string replaced;
        JsonWriter(replaced, -1).tree(value);
        EXPECT_EQ(replaced, value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

}  // namespace
}  // namespace cuadrix::core
