# Insights: the filler timeline and the vocabulary through the dispatcher over a full history,
# and one read-change-write of a 1,000-entry summaries.json.
dictora_bench(insights SOURCES ${CMAKE_CURRENT_LIST_DIR}/insights_bench.cpp
  DEPS dq_insights dq_shell dq_account dq_history dq_core dq_native_gtk)
