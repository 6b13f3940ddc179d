# Fails when a source of a layer that asks its parent for what it needs
# names the station record: the type, an action context's record or its
# header. Run by the build before the layer compiles:
#   cmake -DLAYER=reach -DFILES=a.cpp,a.h -DSTAMP=out -P no_record.cmake
string(REPLACE "," ";" FILES "${FILES}")
set(found)
foreach(f IN LISTS FILES)
  file(READ ${f} text)
  string(REGEX MATCHALL "[^\n]*([^A-Za-z0-9_]Server[^A-Za-z0-9_]|[^A-Za-z0-9_]srv[^A-Za-z0-9_]|core/server\\.h)[^\n]*"
         hits "\n${text}\n")
  foreach(hit IN LISTS hits)
    string(STRIP "${hit}" hit)
    list(APPEND found "  ${f}: ${hit}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" text)
  message(FATAL_ERROR "The ${LAYER} layer asks its parent interface, never the station record:\n${text}")
endif()
file(TOUCH ${STAMP})
