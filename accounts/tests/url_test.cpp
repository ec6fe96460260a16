#include "accounts/url.h"

#include <gtest/gtest.h>

namespace cuadrix::accounts {
namespace {

TEST(UrlTest, AbsoluteAddressesAsLibcurlReadsThem) {
    struct Case {
        std::string text;
        std::string scheme, authority, path, query;  // scheme "" when refused
    } cases[] = {
        {"https://auth.openai.com/.well-known/jwks.json", "https", "auth.openai.com", "/.well-known/jwks.json", ""},
        {"HTTPS://Auth.OpenAI.com:443/a?b=c#d", "https", "auth.openai.com", "/a", "b=c"},
        {"https://127.0.0.1:08443/x/../jwks", "https", "127.0.0.1:8443", "/jwks", ""},
        {"http://auth.openai.com:80", "http", "auth.openai.com", "/", ""},
        {"https://[::1]:9/k", "https", "[::1]:9", "/k", ""},
        {"https://auth%2eopenai.com/k", "https", "auth.openai.com", "/k", ""},  // the host libcurl connects to
        {"https://0x7f.1/k", "https", "127.0.0.1", "/k", ""},
        {"https://a.example/k@b.example", "https", "a.example", "/k@b.example", ""},
        // Where address readers disagree about the host: refused.
        {"https://auth.example\\@other.example/jwks", "", "", "", ""},
        {"https:\\\\accounts.google.com\\certs", "", "", "", ""},
        {"https://accounts.google.com/a\\b", "", "", "", ""},
        {"https://accounts.google.com@evil.example/certs", "", "", "", ""},
        {"https://usuario:clave@auth.openai.com/k", "", "", "", ""},
        {"https://:clave@auth.openai.com/k", "", "", "", ""},
        {"https://[fe80::1%25eth0]/k", "", "", "", ""},
        {"https://xn--o-0ga.example/k", "https", "xn--o-0ga.example", "/k", ""},
        {"https://ñ.example/k", "", "", "", ""},
        {std::string("https://auth.openai.com") + '\0' + ".evil.example/k", "", "", "", ""},
        // Not an absolute http or https address.
        {"ftp://auth.openai.com/k", "", "", "", ""},
        {"//auth.openai.com/k", "", "", "", ""},
        {" https://auth.openai.com/k", "", "", "", ""},
        {"https://", "", "", "", ""},
        {"https://auth.openai.com:99999/k", "", "", "", ""},
        {"https://auth.openai.com:0/k", "", "", "", ""},
        {"https://auth openai.com/k", "", "", "", ""},
        {"https://auth%2fopenai.com/k", "", "", "", ""},
    };
    for (const Case& c : cases) {
        const std::optional<Url> url = parseAbsoluteUrl(c.text);
        ASSERT_EQ(url.has_value(), !c.scheme.empty()) << c.text;
        if (!url) continue;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->authority(), c.authority) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
        EXPECT_EQ(url->query, c.query) << c.text;
        // What is sent reads back as the same parts.
        EXPECT_EQ(parseAbsoluteUrl(url->text()), url) << c.text;
    }
}

TEST(UrlTest, SentAddressIsRebuiltFromTheCheckedParts) {
    struct Case {
        std::string text, sent;
    } cases[] = {
        {"HTTPS://Auth.OpenAI.com:443/a?b=c#d", "https://auth.openai.com/a?b=c"},
        {"https://auth%2eopenai.com:8443/x/./y/../jwks?", "https://auth.openai.com:8443/x/jwks"},
        {"https://auth.openai.com", "https://auth.openai.com/"},
        {"https://auth.openai.com?x=%zz&y=a+b", "https://auth.openai.com/?x=%zz&y=a+b"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseAbsoluteUrl(c.text)->text(), c.sent) << c.text;
}

TEST(UrlTest, FormEncodingRoundTrips) {
    const FormFields fields = {{"redirect_uri", "http://127.0.0.1:5000/auth/callback"},
                               {"scope", "openid email https://www.googleapis.com/auth/drive.file"},
                               {"texto", "año & más=+%"}};
    const std::string body = formBody(fields);
    EXPECT_EQ(body.substr(0, 66), "redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fauth%2Fcallback&scope");
    EXPECT_NE(body.find("scope=openid+email+https%3A%2F%2F"), std::string::npos);
    EXPECT_EQ(parseForm(body), fields);
    EXPECT_EQ(parseForm("a=1&a=2&b&=c&&d=%zz"), (FormFields{{"a", "1"}, {"a", "2"}, {"b", ""}, {"", "c"}, {"d", "%zz"}}));
    EXPECT_EQ(formValue(parseForm("a=1&a=2"), "a"), "1");
}

TEST(UrlTest, Base64Url) {
    EXPECT_EQ(base64Url(std::string("\xfb\xff\xbf", 3)), "-_-_");
    EXPECT_EQ(base64Url(std::string("ab")), "YWI");
    EXPECT_EQ(decodeBase64Url("YWI"), "ab");
    EXPECT_EQ(decodeBase64Url("YWI="), "ab");
    EXPECT_FALSE(decodeBase64Url("YW+I"));
    EXPECT_FALSE(decodeBase64Url("Y"));
}

}  // namespace
}  // namespace cuadrix::accounts
