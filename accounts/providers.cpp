/*
 * Builds the two Provider records from the configured hosts, so every address follows
 * ProviderHosts and can point at other servers.
 */
#include "accounts/providers.h"

namespace cuadrix::accounts {

Provider openAiProvider(const ProviderHosts& hosts) {
    Provider p;
    p.key = kOpenAi;
    p.identityHost = hosts.openaiIdentity;
    p.authorizeUrl = "https://" + hosts.openaiIdentity + "/api/accounts/authorize";
    p.tokenUrl = "https://" + hosts.openaiIdentity + "/api/accounts/oauth/token";
    p.discoveryUrl = "https://" + hosts.openaiIdentity + "/.well-known/openid-configuration";
    // OpenAI's signing keys come only from its identity host; Google's come from both its accounts
    // host and its API host.
    p.keySetHosts = {hosts.openaiIdentity};
    p.scope = std::string("openid profile email offline_access resource.invoke ") + kChatGptScope;
    p.requiredScope = kChatGptScope;
    // Only the OpenAI provider gets a resource; Google's stays empty.
    p.resource = "https://" + hosts.openaiApi + "/v1";
    return p;
}

Provider googleProvider(const ProviderHosts& hosts) {
    Provider p;
    p.key = kGoogle;
    p.isGoogle = true;
    p.identityHost = hosts.googleAccounts;
    p.authorizeUrl = "https://" + hosts.googleAccounts + "/o/oauth2/v2/auth";
    // Google's token endpoint sits on its own host, not on the accounts host.
    p.tokenUrl = "https://" + hosts.googleToken + "/token";
    p.discoveryUrl = "https://" + hosts.googleAccounts + "/.well-known/openid-configuration";
    p.keySetHosts = {hosts.googleAccounts, hosts.googleApi};
    p.scope = std::string("openid email ") + kDriveFileScope;
    p.requiredScope = kDriveFileScope;
    return p;
}

}  // namespace cuadrix::accounts
