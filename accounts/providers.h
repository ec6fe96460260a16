#pragma once
// The two identity providers: their fixed paths and parameters over the configured hosts.
#include <string>
#include <vector>

#include "accounts/services.h"

namespace cuadrix::accounts {

inline constexpr const char* kDynamicClient = "dynamic_agent_client";
inline constexpr const char* kChatGptScope = "chatgpt.tokens.use.direct";
inline constexpr const char* kDriveFileScope = "https://www.googleapis.com/auth/drive.file";

struct Provider {
    std::string key;  // "openai" or "google"
    bool isGoogle = false;
    std::string identityHost;  // where discovery lives
    std::string authorizeUrl;
    std::string tokenUrl;
    std::string discoveryUrl;
    std::vector<std::string> keySetHosts;
    std::string scope;
    std::string requiredScope;
    std::string resource;  // ChatGPT: the API base address ending in "/v1"
};

Provider openAiProvider(const ProviderHosts& hosts);
Provider googleProvider(const ProviderHosts& hosts);

}  // namespace cuadrix::accounts
