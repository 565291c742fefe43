# Writes the style sheet INPUT as a C++ string into OUTPUT.
file(READ ${INPUT} css)
file(WRITE ${OUTPUT} "// Generated from teacher.css by embed_css.cmake.\n#include <string_view>\n\n"
  "namespace drills::classroom {\nextern const std::string_view teacher_css;\n"
  "const std::string_view teacher_css = R\"css(${css})css\";\n}  // namespace drills::classroom\n")
