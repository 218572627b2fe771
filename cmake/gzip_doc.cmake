# cmake -DIN=FILE -DOUT=FILE.gz [-DVERSION=X.Y.Z] -P gzip_doc.cmake
# Compresses IN into OUT without a time stamp. With VERSION, the man page's
# header line gets the version from project(), so it is kept in one place.
file(READ "${IN}" text)
if(DEFINED VERSION)
  string(REGEX REPLACE "\"charedit [0-9][^\"]*\"" "\"charedit ${VERSION}\"" text "${text}")
endif()
get_filename_component(name "${IN}" NAME)
set(plain "${OUT}.plain")
file(WRITE "${plain}" "${text}")
execute_process(COMMAND gzip -9 -n -c "${plain}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE status)
file(REMOVE "${plain}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${name}: ${status}")
endif()
