# Writes OUT, the page-script runtime: the files of IN ("|"-separated), in order, each
# ending with a line break.
string(REPLACE "|" ";" inputs "${IN}")
set(text "")
foreach(input IN LISTS inputs)
  file(READ "${input}" part)
  string(APPEND text "${part}")
  if(NOT part MATCHES "\n$")
    string(APPEND text "\n")
  endif()
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
