// The link graph of the wiki as the Mind Map draws it: one node per page, one edge per pair of
// pages that link to each other in either direction. Computed afresh on every request.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/jsonio.h"
#include "wiki/pages.h"

namespace wiki {

struct GraphNode {
  std::string slug;
  std::string title;
  std::string kind;
  std::vector<std::string> tags;
  std::size_t words = 0;   // white-space separated words of the body
  std::size_t degree = 0;  // distinct other pages linked with this one
  friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

struct GraphEdge {
  std::size_t a = 0;  // positions in `nodes`, a < b
  std::size_t b = 0;
  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

struct Graph {
  std::vector<GraphNode> nodes;  // in the order of the pages given
  std::vector<GraphEdge> edges;  // in no particular order
};

Graph build_graph(const std::vector<Page>& pages);

// {"nodes": [{"slug","title","kind","tags","words","degree"}], "edges": [{"a","b"}]}
jsonio::Ordered to_json(const Graph& graph);

}  // namespace wiki
