# Product constants fixed at build time. Release builds override them on the
# cmake command line; no private key ever lives in this repository.
set(KESTRELYN_BUNDLE_IDENTIFIER "app.kestrelyn.kestrelyn" CACHE STRING "Bundle identifier")
set(KESTRELYN_WEBSITE_HOST "kestrelyn.app" CACHE STRING "Host of the maker's website, API and game feed")
set(KESTRELYN_SOURCE_REPOSITORY_URL "https://github.com/kestrelyn/kestrelyn" CACHE STRING "Public source repository")
set(KESTRELYN_SDK_HOST "dl.google.com" CACHE STRING "Official Android SDK download host")
# Ed25519 public key (raw 32 bytes, standard Base64) that verifies the hosted game feed.
# Release builds pass the maker's key. Left empty, the build makes a development key pair
# of its own in the build tree (never in the repository), so tests and the simulator's
# feed server can sign documents this build trusts.
set(KESTRELYN_FEED_PUBLIC_KEY "" CACHE STRING "Feed public key; empty makes a development key")
set(KESTRELYN_RELEASE_MANIFEST "" CACHE FILEPATH "Release manifest to ship; empty uses the development manifest")
# A release must never trust a key this build made for itself.
if(KESTRELYN_RELEASE_MANIFEST AND NOT KESTRELYN_FEED_PUBLIC_KEY)
  message(FATAL_ERROR "KESTRELYN_RELEASE_MANIFEST is set but KESTRELYN_FEED_PUBLIC_KEY is empty: "
    "a release build needs the maker's feed public key")
endif()
# Development builds (neither a release manifest nor the maker's feed key) may take their
# tools from KESTRELYN_TOOL_DIR and let the simulator's world point the launcher at its own
# web API and test certificate authority through the environment. Releases never do.
if(KESTRELYN_RELEASE_MANIFEST OR KESTRELYN_FEED_PUBLIC_KEY)
  set(KESTRELYN_DEVELOPMENT_BUILD 0)
else()
  set(KESTRELYN_DEVELOPMENT_BUILD 1)
endif()
if(KESTRELYN_FEED_PUBLIC_KEY)
  set(KESTRELYN_EFFECTIVE_FEED_PUBLIC_KEY "${KESTRELYN_FEED_PUBLIC_KEY}")
else()
  set(KESTRELYN_FEED_SIGNING_KEY "${CMAKE_BINARY_DIR}/feed-signing/feed-key.pem")
  if(NOT EXISTS "${KESTRELYN_FEED_SIGNING_KEY}")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/feed-signing")
    execute_process(COMMAND openssl genpkey -algorithm ed25519 -out "${KESTRELYN_FEED_SIGNING_KEY}"
      RESULT_VARIABLE keyResult OUTPUT_QUIET ERROR_QUIET)
    if(NOT keyResult EQUAL 0)
      message(FATAL_ERROR "Could not make the development feed key with openssl")
    endif()
  endif()
  execute_process(COMMAND sh -c "openssl pkey -in '${KESTRELYN_FEED_SIGNING_KEY}' -pubout -outform DER | tail -c 32 | base64"
    OUTPUT_VARIABLE KESTRELYN_EFFECTIVE_FEED_PUBLIC_KEY OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# The launcher's web API (events and announcements); empty means the website's own.
set(KESTRELYN_API_BASE_URL "" CACHE STRING "Web API base URL; empty uses https://<website host>/kestrelyn/api/")
if(KESTRELYN_API_BASE_URL)
  set(KESTRELYN_EFFECTIVE_API_BASE_URL "${KESTRELYN_API_BASE_URL}")
else()
  set(KESTRELYN_EFFECTIVE_API_BASE_URL "https://${KESTRELYN_WEBSITE_HOST}/kestrelyn/api/")
endif()
set(KESTRELYN_VERSION "${PROJECT_VERSION}" CACHE STRING "Short version string")
set(KESTRELYN_BUILD_NUMBER "local" CACHE STRING "Build number")
