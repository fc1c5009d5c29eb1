# Product constants fixed at build time. Release builds override them on the
# cmake command line; no private key ever lives in this repository.
set(KESTRELYN_BUNDLE_IDENTIFIER "app.kestrelyn.kestrelyn" CACHE STRING "Bundle identifier")
set(KESTRELYN_WEBSITE_HOST "kestrelyn.app" CACHE STRING "Host of the maker's website, API and game feed")
set(KESTRELYN_SOURCE_REPOSITORY_URL "https://github.com/kestrelyn/kestrelyn" CACHE STRING "Public source repository")
set(KESTRELYN_SDK_HOST "dl.google.com" CACHE STRING "Official Android SDK download host")
# Ed25519 public key (raw 32 bytes, standard Base64) that verifies the hosted game feed.
set(KESTRELYN_FEED_PUBLIC_KEY "H41YH38vWvlQcE114RD2tbp5tbeE7CRaQTU5GAMNMAo=" CACHE STRING "Feed public key")
set(KESTRELYN_VERSION "${PROJECT_VERSION}" CACHE STRING "Short version string")
set(KESTRELYN_BUILD_NUMBER "local" CACHE STRING "Build number")
set(KESTRELYN_RELEASE_MANIFEST "" CACHE FILEPATH "Release manifest to ship; empty uses the development manifest")
