# Writes the digest that names the runtime a performance record was measured with:
# SHA-256 of the sha256sum-style listing ("<digest>  <path>\n", paths sorted bytewise)
# of every file of the runtime script and runtime template under RESOURCES.
# Usage: cmake -DRESOURCES=<Contents/Resources> -DOUTPUT=<file> -P PerformanceRuntimeDigest.cmake
file(GLOB_RECURSE template RELATIVE "${RESOURCES}" "${RESOURCES}/RuntimeTemplate/*")
set(files launcher-runtime.command ${template})
list(SORT files)
set(listing "")
foreach(path IN LISTS files)
  file(SHA256 "${RESOURCES}/${path}" digest)
  string(APPEND listing "${digest}  ${path}\n")
endforeach()
string(SHA256 revision "${listing}")
file(WRITE "${OUTPUT}.tmp" "${revision}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
