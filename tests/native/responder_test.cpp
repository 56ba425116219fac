// The Responder without a display: every command is answered exactly once, whatever happens to
// the responder.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "native/framework.h"

namespace {

using native::Answer;
using native::Json;
using native::Responder;

// Records every delivery.
struct Deliveries {
  // Kept in order of arrival, so the tests check both how many answers came and which one.
  std::vector<Answer> answers;
  // The handler captures this, so the Deliveries object must stay where it is and outlive every
  // Responder made from it, including one that answers from its destructor.
  Responder make() {
    return Responder([this](Answer a) { answers.push_back(std::move(a)); });
  }
};

// Compared in full with the delivered error, so it must match the Responder's own text exactly.
constexpr const char* kUnanswered = "command ended without an answer";

TEST(Responder, AnsweredTwice_DeliversOnlyTheFirst) {
  struct Case {
    const char* label;
    void (*first)(Responder&);
    void (*second)(Responder&);
    Answer expected;
  };
  const Case cases[] = {
      {"ok then err", [](Responder& r) { r.ok(1); }, [](Responder& r) { r.err("late"); }, Json(1)},
      {"err then ok", [](Responder& r) { r.err("first"); }, [](Responder& r) { r.ok(2); },
       tl::unexpected(std::string("first"))},
      {"finish then finish", [](Responder& r) { r.finish(Json("a")); },
       [](Responder& r) { r.finish(Json("b")); }, Json("a")},
  };
  for (const auto& c : cases) {
    Deliveries d;
    {
      // The inner scope destroys r before the count is checked, so an extra answer sent by its
      // destructor would show up as a second entry.
      Responder r = d.make();
      EXPECT_FALSE(r.answered()) << c.label;
      c.first(r);
      EXPECT_TRUE(r.answered()) << c.label;
      c.second(r);
    }
    ASSERT_EQ(d.answers.size(), 1u) << c.label;
    EXPECT_EQ(d.answers[0], c.expected) << c.label;
  }
}

TEST(Responder, DestroyedUnanswered_AnswersTheErrorText) {
  Deliveries d;
  { Responder r = d.make(); }
  ASSERT_EQ(d.answers.size(), 1u);
  EXPECT_EQ(d.answers[0], Answer(tl::unexpected(std::string(kUnanswered))));
}

TEST(Responder, Moved_TheNewOwnerAnswersAndTheOldOneStaysSilent) {
  Deliveries d;
  {
    Responder first = d.make();
    Responder second = std::move(first);
    EXPECT_TRUE(first.answered());  // a moved-from responder has nothing left to answer
    first.ok("ignored");
    // Neither the move nor the ignored ok may deliver anything; the one answer belongs to second.
    EXPECT_TRUE(d.answers.empty());
    second.ok("kept");
  }
  ASSERT_EQ(d.answers.size(), 1u);
  EXPECT_EQ(d.answers[0], Answer(Json("kept")));
}

TEST(Responder, MoveAssignedOverAnUnansweredOne_AnswersTheOverwrittenCall) {
  Deliveries a, b;
  {
    Responder target = a.make();
    Responder source = b.make();
    target = std::move(source);
    // Checked before target answers: the assignment itself must close the call that target held,
    // because nobody could answer it afterwards.
    ASSERT_EQ(a.answers.size(), 1u);
    EXPECT_EQ(a.answers[0], Answer(tl::unexpected(std::string(kUnanswered))));
    target.ok(true);
  }
  // Counted again after both responders are gone: target.ok went to b, and a received nothing
  // more.
  EXPECT_EQ(a.answers.size(), 1u);
  ASSERT_EQ(b.answers.size(), 1u);
  EXPECT_EQ(b.answers[0], Answer(Json(true)));
}

TEST(Responder, CompletedFromAWorker_DeliversOnThatThreadOnce) {
  Deliveries d;
  std::thread::id delivered_on;
  Responder r([&](Answer a) {
    delivered_on = std::this_thread::get_id();
    d.answers.push_back(std::move(a));
  });
  std::thread worker([r = std::move(r)]() mutable { r.ok("from the worker"); });
  // Taken before join, since a joined std::thread reports an empty id.
  const auto worker_id = worker.get_id();
  // The join also makes the worker's writes to d and delivered_on visible here without a lock.
  worker.join();
  ASSERT_EQ(d.answers.size(), 1u);
  EXPECT_EQ(delivered_on, worker_id);
}

}  // namespace
