# Lists the property methods of the class, read from the native header that javac
# wrote for it, as lines KB_JAVA_GETTER(Name) and KB_JAVA_SETTER(Name) that the
# binding expands over the library's accessor list. The class is the one place
# that says which properties Java reaches; the accessor list says how.
# Run as: cmake -DHEADER=... -DOUTPUT=... -P java_properties.cmake
file(STRINGS "${HEADER}" lines REGEX "^JNIEXPORT .* Java_Kavrel_Barcode_(Get|Set)[A-Za-z0-9]+$")
set(text "/* Written by java_properties.cmake from ${HEADER}: do not edit. */\n")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".* Java_Kavrel_Barcode_(Get|Set)([A-Za-z0-9]+)$" "\\1;\\2" parts "${line}")
  list(GET parts 0 which)
  list(GET parts 1 name)
  if(which STREQUAL "Get")
    string(APPEND text "KB_JAVA_GETTER(${name})\n")
  else()
    string(APPEND text "KB_JAVA_SETTER(${name})\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${text}")
