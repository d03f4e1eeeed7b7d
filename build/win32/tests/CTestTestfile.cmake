# CMake generated Testfile for 
# Source directory: /work/main/tests
# Build directory: /work/main/build/win32/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[http_server_start]=] "sh" "/work/main/tests/support/nginx-ctl.sh" "start" "/work/main/build/win32/http")
set_tests_properties([=[http_server_start]=] PROPERTIES  FIXTURES_SETUP "http" _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;18;add_test;/work/main/tests/CMakeLists.txt;0;")
add_test([=[http_server_stop]=] "sh" "/work/main/tests/support/nginx-ctl.sh" "stop" "/work/main/build/win32/http")
set_tests_properties([=[http_server_stop]=] PROPERTIES  FIXTURES_CLEANUP "http" _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;19;add_test;/work/main/tests/CMakeLists.txt;0;")
