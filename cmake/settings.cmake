# Build-time settings: release defaults; a test build points each at a loopback fake.
if(DICTORA_TEST_HOOKS)
  set(_backend "http://127.0.0.1:47610")
  set(_auth "https://127.0.0.1:47611")
  set(_github_api "http://127.0.0.1:47612")
  set(_github "http://127.0.0.1:47613")
  set(_site "https://127.0.0.1:47614/")
  # The store link is a constant of the pages; tests open it only through the fake opener.
  set(_store "https://chromewebstore.google.com/")
else()
  set(_backend "https://api.quorbin.app")
  set(_auth "https://auth.quorbin.app")
  set(_github_api "https://api.github.com")
  set(_github "https://github.com")
  set(_site "https://quorbin.app/")
  set(_store "https://chromewebstore.google.com/")
endif()
set(DICTORA_DEFAULT_BACKEND_URL "${_backend}" CACHE STRING "Backend base URL")
set(DICTORA_AUTH_BASE_URL "${_auth}" CACHE STRING "Authentication service base URL")
set(DICTORA_PUBLISHABLE_KEY "sb_publishable_dictora_placeholder" CACHE STRING "Publishable key of the authentication service")
set(DICTORA_SUPPORT_ADDRESS "support@quorbin.app" CACHE STRING "Support e-mail address")
set(DICTORA_SITE_URL "${_site}" CACHE STRING "Site link prefix")
# Build folders configured when test builds had a loopback store keep that value in their cache.
if(DICTORA_EXTENSION_STORE_URL STREQUAL "https://127.0.0.1:47615/")
  unset(DICTORA_EXTENSION_STORE_URL CACHE)
endif()
set(DICTORA_EXTENSION_STORE_URL "${_store}" CACHE STRING "Browser extension store link prefix")
set(DICTORA_RELEASE_REPO "quorbin/dictora" CACHE STRING "Release repository (owner/name)")
set(DICTORA_GITHUB_API_URL "${_github_api}" CACHE STRING "GitHub API base URL")
set(DICTORA_GITHUB_URL "${_github}" CACHE STRING "GitHub base URL")
# The update-signing public key: Base64 of the project's two-line minisign public-key file (152
# characters). The secret key is never part of the repository; see the README's "Releases".
set(DICTORA_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDA5MTM0QUQzMUYzQzYwQzEKUldUQllEd2YwMG9UQ1ROcVdyMVUyTWtsa1JGNVpsUkw1ZHFuWHVsdENXdXVqWUtrYURUZGYxcjYK"
    CACHE STRING "Update-signing public key (Base64 of a minisign public-key file)")
string(LENGTH "${DICTORA_UPDATER_PUBKEY}" _pubkey_length)
if(NOT _pubkey_length EQUAL 152 OR NOT DICTORA_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "DICTORA_UPDATER_PUBKEY must be the 152-character Base64 form of a minisign public-key file")
endif()
set(DICTORA_VERSION "${PROJECT_VERSION}")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${CMAKE_BINARY_DIR}/generated/build_config.h @ONLY)
