# Writes OUT, the page-script runtime: the files of IN ("|"-separated), in order, each
# after a line "/*sf-runtime-part <file name>*/" and ending with a line break. The lines
# let the browser (and the Node tests) take only the parts one kind of script needs.
string(REPLACE "|" ";" inputs "${IN}")
set(text "")
foreach(input IN LISTS inputs)
  file(READ "${input}" part)
  get_filename_component(name "${input}" NAME)
  string(APPEND text "/*sf-runtime-part ${name}*/\n${part}")
  if(NOT part MATCHES "\n$")
    string(APPEND text "\n")
  endif()
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
