// Read by mutate_test.py, never compiled: each kind of mutant, and the same
// operators where none may be made (comments, strings, characters,
// templates, includes, streams, references).
// clang-format off
#include <vector>

namespace fixture {

struct Box {
  bool open = false;
};

int pick(std::vector<std::vector<int>>&& list, int a, int b) {
  // a < b && !a || true in a comment
  const char* text = "a < b && !c || true /* no comment */";
  const char quote = '"', less = '<';
  if (a < b && !list.empty()) return 0;
  /* a >= b || a != b */
  std::cout << text << quote << less;
  note(a <= b || a > b);
  if (a >= b)
    log(text);
  const int total = a +
                    count(list);  // a call, but not a statement of its own
  return a == b ? a != b : total;
}

}  // namespace fixture
