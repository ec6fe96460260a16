#include "accounts/url.h"

#include <gtest/gtest.h>

namespace cuadrix::accounts {
namespace {

TEST(UrlTest, AbsoluteAddressesAsABrowserReadsThem) {
    struct Case {
        std::string text;
        std::string scheme, authority, path, query;  // scheme "" when refused
    } cases[] = {
        {"https://auth.openai.com/.well-known/jwks.json", "https", "auth.openai.com", "/.well-known/jwks.json", ""},
        {"HTTPS://Auth.OpenAI.com:443/a?b=c#d", "https", "auth.openai.com", "/a", "b=c"},
        {"https://127.0.0.1:8443/x/../jwks", "https", "127.0.0.1:8443", "/jwks", ""},
        {"https:\\\\accounts.google.com\\certs", "https", "accounts.google.com", "/certs", ""},
        {"https://accounts.google.com@evil.example/certs", "https", "evil.example", "/certs", ""},
        {"http://auth.openai.com:80", "http", "auth.openai.com", "/", ""},
        {"https://[::1]:9/k", "https", "[::1]:9", "/k", ""},
        {"ftp://auth.openai.com/k", "", "", "", ""},
        {"//auth.openai.com/k", "", "", "", ""},
        {"https://", "", "", "", ""},
        {"https://auth.openai.com:99999/k", "", "", "", ""},
        {"https://auth openai.com/k", "", "", "", ""},
        {"https://auth%2eopenai.com/k", "", "", "", ""},
    };
    for (const Case& c : cases) {
        const std::optional<Url> url = parseAbsoluteUrl(c.text);
        ASSERT_EQ(url.has_value(), !c.scheme.empty()) << c.text;
        if (!url) continue;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->authority(), c.authority) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
        EXPECT_EQ(url->query, c.query) << c.text;
    }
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
