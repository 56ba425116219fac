# Account: the cost of a cached access token and of reading a first name from a token.
dictora_bench(account SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_bench.cpp DEPS dq_account dq_core)
