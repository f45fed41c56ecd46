# Renders a program's --help text as a manual page, so that the page and the
# help can never say different things.
#   cmake -DPROGRAM=path -DNAME=xelo-host -DSUMMARY="..." -DOUTPUT=file.1 -P manPage.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
# A program without --version gets a page without one.
execute_process(COMMAND ${PROGRAM} --version OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
string(REGEX REPLACE "\n.*" "" version "${version}")
string(TOUPPER "${NAME}" title)

# roff: a backslash is written "\e"; a line must not start with "." or "'".
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "\n." "\n\\&." help "${help}")
string(REPLACE "\n'" "\n\\&'" help "${help}")
string(REGEX REPLACE "^\\." "\\\\&." help "${help}")
# "Options:" and the like, alone at the start of a line, become sections;
# the rest keeps its layout.
string(REGEX MATCHALL "\n[A-Z][A-Za-z ]*:\n" sections "${help}")
foreach(section IN LISTS sections)
  string(STRIP "${section}" name)
  string(REPLACE ":" "" name "${name}")
  string(TOUPPER "${name}" upper)
  string(REPLACE "${section}" "\n.fi\n.SH ${upper}\n.nf\n" help "${help}")
endforeach()
string(REGEX REPLACE "\n\n" "\n.sp\n" help "${help}")

file(WRITE ${OUTPUT} ".TH ${title} 1 \"\" \"${version}\" \"XeloViki\"\n"
                     ".SH NAME\n${NAME} \\- ${SUMMARY}\n"
                     ".SH DESCRIPTION\n.nf\n${help}\n.fi\n")
