# Writes OUT, a C++ source that embeds the bytes of IN (through the assembler's .incbin)
# as sf::embedded::NAME, a std::string_view over them.
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.
#include <string_view>
__asm__(\".section .rodata\\n\"
        \".balign 16\\n\"
        \"sf_embedded_${NAME}_begin:\\n\"
        \".incbin \\\"${IN}\\\"\\n\"
        \"sf_embedded_${NAME}_end:\\n\"
        \".byte 0\\n\"
        \".previous\\n\");
extern \"C\" const char sf_embedded_${NAME}_begin[] __asm__(\"sf_embedded_${NAME}_begin\");
extern \"C\" const char sf_embedded_${NAME}_end[] __asm__(\"sf_embedded_${NAME}_end\");
namespace sf::embedded {
extern const std::string_view ${NAME};
const std::string_view ${NAME}{sf_embedded_${NAME}_begin,
                               static_cast<std::size_t>(sf_embedded_${NAME}_end - sf_embedded_${NAME}_begin)};
}
")
