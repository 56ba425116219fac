# The wiki's synchronous commands on a large wiki: 500 pages of about 1,000 words, a 10 MB log.
dictora_bench(wiki SOURCES ${CMAKE_CURRENT_LIST_DIR}/wiki_bench.cpp DEPS dq_wiki)
