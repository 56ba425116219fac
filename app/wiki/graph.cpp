/*
 * Turns pages and the links in their bodies into nodes and undirected edges, and writes them as
 * ordered JSON. Slugs are mapped to positions before links are read, so a link may point to a page
 * later in the list. Nodes keep the order of the pages, which makes one position valid in both.
 */
#include "wiki/graph.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace wiki {
namespace {

// One unordered pair of positions as a single hash key.
std::uint64_t pair_key(std::size_t a, std::size_t b) {
  // Callers pass the smaller position first: 2 and 5 give 0x200000005. Keys stay distinct while
  // positions are below 2^32.
  return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

}  // namespace

Graph build_graph(const std::vector<Page>& pages) {
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(pages.size());
  // The keys are views of the slugs in `pages`. If two pages share a slug, the later one receives
  // the links.
  for (std::size_t i = 0; i < pages.size(); ++i) position[pages[i].slug] = i;

  Graph graph;
  graph.nodes.reserve(pages.size());
  for (const auto& page : pages) {
    graph.nodes.push_back(
        GraphNode{page.slug, page.title, page.kind, page.tags, count_words(page.body), 0});
  }

  std::unordered_set<std::uint64_t> seen;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    for (const auto& target : extract_links(pages[i].body)) {
      const auto it = position.find(target);
      if (it == position.end() || it->second == i) continue;
      const std::size_t a = std::min(i, it->second);
      const std::size_t b = std::max(i, it->second);
      // A link from 1 to 3 and one from 3 to 1 both become (1, 3); the second adds neither edge
      // nor degree.
      if (!seen.insert(pair_key(a, b)).second) continue;
      graph.edges.push_back(GraphEdge{a, b});
      ++graph.nodes[a].degree;
      ++graph.nodes[b].degree;
    }
  }
  return graph;
}

jsonio::Ordered to_json(const Graph& graph) {
  jsonio::Ordered nodes = jsonio::Ordered::array();
  for (const auto& n : graph.nodes) {
    jsonio::Ordered node = jsonio::Ordered::object();
    node["slug"] = n.slug;
    node["title"] = n.title;
    node["kind"] = n.kind;
    node["tags"] = n.tags;
    node["words"] = n.words;
    node["degree"] = n.degree;
    nodes.push_back(std::move(node));
  }
  jsonio::Ordered edges = jsonio::Ordered::array();
  for (const auto& e : graph.edges) {
    jsonio::Ordered edge = jsonio::Ordered::object();
    edge["a"] = e.a;
    edge["b"] = e.b;
    edges.push_back(std::move(edge));
  }
  jsonio::Ordered j = jsonio::Ordered::object();
  j["nodes"] = std::move(nodes);
  j["edges"] = std::move(edges);
  return j;
}

}  // namespace wiki
