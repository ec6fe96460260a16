// The parts of a sign-in that read what a provider or a browser sends: the identity token's
// header, a key set and its keys, addresses from discovery, error replies and query strings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "accounts/identity.h"
#include "accounts/service_error.h"
#include "accounts/url.h"
#include "core/json_input.h"

using namespace cuadrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto parts = accounts::splitJwt(text)) {
        accounts::decodeBase64Url(parts->payloadSegment);
        accounts::decodeBase64Url(parts->signatureSegment);
    }
    // The address sent is rebuilt from the checked parts; it must read back as those parts.
    if (const std::optional<accounts::Url> url = accounts::parseAbsoluteUrl(text)) {
        if (accounts::parseAbsoluteUrl(url->text()) != url) std::abort();
    }
    accounts::resolveRequestTarget(text);
    accounts::parseForm(text);
    try {
        const core::Json value = core::readJson(text);
        accounts::serviceErrorText(400, value);
        if (accounts::isJwkSet(value))
            for (const core::Json& key : value["keys"]) accounts::rs256KeyFromJwk(key);
        accounts::rs256KeyFromJwk(value);
    } catch (const std::exception&) {
    }
    return 0;
}
