#pragma once
// The store in which the embedded-source repair keeps pictures that legacy
// items carried inside them: the uploads folder of the application-data
// directory, with identical files reused (src/storage's local media cache).
#include "library/migration/embedded_sources.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::library {

migration::DataUrlStore uploads_data_url_store(const shell::AppHandle& app);

}  // namespace velmora::library
