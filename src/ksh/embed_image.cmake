# Turns a picture file into a C source that exports it as a KshImage data symbol.
# cmake -DINPUT=<file> -DOUTPUT=<file.c> -DSYMBOL=<LargeImage|SmallImage> -P embed_image.cmake
file(READ "${INPUT}" hex HEX)
if(hex STREQUAL "")
  message(FATAL_ERROR "embed_image: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "/* Generated from ${INPUT}; do not edit. */\n"
  "#include \"ksh/plugin_api.h\"\n\n"
  "static const unsigned char kPicture[] = {\n    ${bytes}\n};\n\n"
  "KSH_IMAGE(${SYMBOL}, kPicture, sizeof kPicture);\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
