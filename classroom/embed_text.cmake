# Writes the text file INPUT as the C++ string view NAME into OUTPUT.
file(READ ${INPUT} text)
get_filename_component(source_name ${INPUT} NAME)
file(WRITE ${OUTPUT} "// Generated from ${source_name} by embed_text.cmake.\n#include <string_view>\n\n"
  "namespace drills::classroom {\nextern const std::string_view ${NAME};\n"
  "const std::string_view ${NAME} = R\"text(${text})text\";\n}  // namespace drills::classroom\n")
