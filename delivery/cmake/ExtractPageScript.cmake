# cmake -DPAGE=<html> -DID=<script id> -DOUT=<js> -P ExtractPageScript.cmake
# Writes the body of the page's <script id="ID"> block as a script file, so
# that another page can load the same code instead of a copy of it.
file(READ ${PAGE} html)
string(FIND "${html}" "<script id=\"${ID}\">" start)
if(start EQUAL -1)
  message(FATAL_ERROR "no script ${ID} in ${PAGE}")
endif()
string(SUBSTRING "${html}" ${start} -1 rest)
string(FIND "${rest}" ">" open)
math(EXPR open "${open} + 1")
string(SUBSTRING "${rest}" ${open} -1 rest)
string(FIND "${rest}" "</script>" close)
string(SUBSTRING "${rest}" 0 ${close} body)
file(WRITE ${OUT} "${body}")
