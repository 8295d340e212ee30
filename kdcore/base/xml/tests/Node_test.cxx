/*
 * Exercises the node handles of the xml library: building, parsing into and editing a tree;
 * finding children, attributes, texts and raw sections by index, position and case-insensitive
 * name; moving and copying subtrees; and releasing handles. Each node keeps one contents list with
 * its attributes first, followed by its elements, texts and raw sections in document order. Most
 * checks read that list back through orderOf. Other tests check what a handle still sees after its
 * tree, or its own node, is gone.
 */
#include <xml/Node.h>
#include <xml/Parser.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The order list as a string: e for an element (with its name), t for a text, r for a raw
// section, each with its index within its kind.
std::string orderOf(const xml::Node& n) {
  std::string s;
  // Starts after the attributes because contents() lists them first. Each later entry becomes a
  // kind prefix plus its name, text or raw value, so "<a>t<b/>u</a>" gives "t:t e:b t:u".
  for (int i = n.attributeCount(); i < n.contentCount(); ++i) {
    xml::Contents c = n.contents(i);
    if (!s.empty()) s += ' ';
    switch (c.kind) {
      case xml::ContentElement:
        s += std::string("e:") + c.child.getName();
        break;
      case xml::ContentText:
        s += std::string("t:") + c.text;
        break;
      case xml::ContentRaw:
        s += std::string("r:") + c.raw.value;
        break;
      default:
        s += '?';
    }
  }
  return s;
}

std::string formatted(const xml::Node& n, bool pretty = false) {
  // format hands back a heap string that goes back through freeText. A null result, as for an
  // empty node, becomes an empty string.
  char* t = n.format(pretty);
  std::string s = t ? t : "";
  xml::freeText(t);
  return s;
}

TEST(Node, ContentsListAttributesFirstThenDocumentOrder) {
  // Index 0 is the attribute x and indices 1 to 3 are t, b and u, so the count is 4 and index 4 is
  // past the end.
  xml::Node a = xml::Node::parse("<a x=1>t<b/>u</a>");
  ASSERT_EQ(a.contentCount(), 4);
  EXPECT_EQ(a.contents(0).kind, xml::ContentAttribute);
  EXPECT_STREQ(a.contents(0).attribute.name, "x");
  EXPECT_STREQ(a.contents(0).attribute.value, "1");
  EXPECT_EQ(orderOf(a), "t:t e:b t:u");
  // Indices outside 0 to contentCount()-1, on either side, yield ContentNone instead of failing.
  EXPECT_EQ(a.contents(4).kind, xml::ContentNone);
  EXPECT_EQ(a.contents(-1).kind, xml::ContentNone);
}

TEST(Node, InsertionKeepsOrderListAndIndicesConsistent) {
  xml::Node n = xml::Node::createTop("n");
  n.addChild("c");
  // The last argument is a position in the order list. Position 0 puts the text ahead of the child
  // added first, and it is also text index 0.
  const char* t = n.addText("t", 0);
  EXPECT_EQ(orderOf(n), "t:t e:c");
  EXPECT_EQ(n.indexOfText(t), 0);
  EXPECT_EQ(n.positionOfText(t), 0);

  xml::Node m = xml::Node::createTop("m");
  m.addText("1");
  xml::Node old = m.addChild("old");
  m.addText("2");
  // Position 1 falls between text 1 and old, so new becomes child index 0 and old moves to child
  // index 1 and order position 2.
  xml::Node added = m.addChild("new", false, 1);
  EXPECT_EQ(orderOf(m), "t:1 e:new e:old t:2");
  EXPECT_EQ(m.child(0), added);
  EXPECT_EQ(m.child(1), old);
  EXPECT_EQ(m.positionOfChild(old), 2);
  EXPECT_EQ(m.positionOfText(99), 3);  // beyond the count: the last text

  // Position 0 puts the raw section first and shifts every other entry one place right.
  m.addRaw("r", nullptr, nullptr, 0);
  EXPECT_EQ(orderOf(m), "r:r t:1 e:new e:old t:2");
  m.deleteText(0);
  EXPECT_EQ(orderOf(m), "r:r e:new e:old t:2");
  // With text 1 gone, text 2 is now text index 0, still at order position 3 behind r, new and old.
  EXPECT_EQ(m.positionOfText(0), 3);
  m.deleteRaw(0);
  m.deleteText("2");  // not the stored pointer: nothing happens
  EXPECT_EQ(orderOf(m), "e:new e:old t:2");
  m.deleteText(m.text(0));
  EXPECT_EQ(orderOf(m), "e:new e:old");
  EXPECT_EQ(m.positionOfRaw(0), -1);
}

TEST(Node, ChildLookupsByNameIgnoreCase) {
  // The child names are v, w and V, and the lookups below treat v and V alike.
  xml::Node n = xml::Node::parse("<n><v i=1/><w/><V i=2/></n>");
  // An index of -1 selects the last match and 1 the second. With only two matches, index 2 finds
  // nothing.
  EXPECT_STREQ(n.childNamedAt("v", -1).getAttribute("i"), "2");
  EXPECT_STREQ(n.childNamedAt("v", 1).getAttribute("i"), "2");
  EXPECT_TRUE(n.childNamedAt("v", 2).isEmpty());
  EXPECT_EQ(n.childCountNamed("V"), 2);

  // The cursor holds where the next search starts: 1 after finding child 0, and the search after
  // finding child 2 comes back empty.
  int cursor = 0;
  EXPECT_STREQ(n.childNamed("v", &cursor).getAttribute("i"), "1");
  EXPECT_EQ(cursor, 1);
  EXPECT_STREQ(n.childNamed("v", &cursor).getAttribute("i"), "2");
  EXPECT_TRUE(n.childNamed("v", &cursor).isEmpty());

  xml::Node c = xml::Node::parse("<Config/>");
  xml::Node top = xml::Node::createTop(nullptr);
  // The parsed Config node moves under the unnamed top, so a lookup through top reaches the same
  // node as c.
  top.addChildNode(c);
  EXPECT_EQ(top.childNamed("config"), c);
  EXPECT_EQ(top.positionOfChild("CONFIG", 0), 0);
}

TEST(Node, AttributeQueries) {
  // b has no value and A differs from a only in case, so lookups for a match two attributes.
  xml::Node n = xml::Node::parse("<n a=1 b A='2' c=\"x\"/>");
  EXPECT_STREQ(n.getAttribute("a"), "1");
  int cursor = 0;
  // This first call finds a at attribute 0 and advances the cursor, so the second call finds A.
  n.getAttribute("a", &cursor);
  EXPECT_STREQ(n.getAttribute("a", &cursor), "2");
  EXPECT_STREQ(n.getAttributeAt("A", 1), "2");
  // A valueless attribute reads as nullptr yet still counts for hasAttribute.
  EXPECT_EQ(n.getAttribute("b"), nullptr);
  EXPECT_TRUE(n.hasAttribute("B"));
  EXPECT_FALSE(n.hasAttribute("z"));

  xml::Node list = xml::Node::parse("<l><i k=X/><i k/><i j=1 k=y/></l>");
  // Values also compare without regard to case. With no value given, the first child that has the
  // attribute at all matches, even one without a value.
  EXPECT_EQ(list.childWithAttribute("i", "k", "Y"), list.child(2));
  EXPECT_EQ(list.childWithAttribute("i", "k", "x"), list.child(0));
  EXPECT_EQ(list.childWithAttribute("i", "k"), list.child(0));
  EXPECT_EQ(list.childWithAttribute("i", "j"), list.child(2));
  int cursor2 = 1;
  // Starting at child 1, the valueless k matches there and the cursor moves on to 2.
  EXPECT_EQ(list.childWithAttribute("i", "k", nullptr, &cursor2), list.child(1));
  EXPECT_EQ(cursor2, 2);

  // With no new name, matching c changes only its value. No attribute is named missing, so the
  // second call adds d=new, and deleting b leaves 4 + 1 - 1 = 4.
  n.updateAttribute("9", nullptr, "c");
  n.updateAttribute("new", "d", "missing");
  n.deleteAttribute("b");
  EXPECT_STREQ(n.getAttribute("c"), "9");
  EXPECT_STREQ(n.getAttribute("d"), "new");
  EXPECT_FALSE(n.hasAttribute("b"));
  EXPECT_EQ(n.attributeCount(), 4);
}

TEST(Node, ChildByPathCreatesOnlyWhenAsked) {
  xml::Node n = xml::Node::createTop("n");
  // Without the create flag, a path that does not exist yields an empty node and adds nothing.
  EXPECT_TRUE(n.childByPath("a/b").isEmpty());
  EXPECT_EQ(n.childCount(), 0);
  xml::Node b = n.childByPath("a/b", true);
  EXPECT_STREQ(b.getName(), "b");
  EXPECT_STREQ(b.parent().getName(), "a");
  // Path steps match names without regard to case, and an empty path returns the node itself.
  EXPECT_EQ(n.childByPath("A/B"), b);
  EXPECT_EQ(n.childByPath(""), n);

  char path[] = "a|b";
  // This variant takes a writable buffer and a separator. The test expects the buffer to be
  // unchanged afterwards.
  EXPECT_EQ(n.childByPathInPlace(path, false, '|'), b);
  EXPECT_STREQ(path, "a|b");
}

TEST(Node, ChildHandleOutlivesItsTree) {
  xml::Node child;
  {
    xml::Node tree = xml::Node::parse("<a><b><c/></b></a>");
    // Once tree leaves this scope, only this handle keeps the b subtree alive.
    child = tree.child(0);
  }
  EXPECT_STREQ(child.getName(), "b");
  EXPECT_TRUE(child.parent().isEmpty());
  EXPECT_EQ(child.childCount(), 1);
  // Leak detection (ASan) checks that releasing the last handle frees the rest.
}

TEST(Node, ParseResultKeepsItsDeclarationParent) {
  // With a declaration before it, the selected config element has the declaration node as its
  // parent.
  xml::Node config = xml::Node::parse("<?xml version=\"1.0\"?><config><a/></config>", "config");
  xml::Node decl = config.parent();
  ASSERT_FALSE(decl.isEmpty());
  EXPECT_TRUE(decl.isDeclaration());
  // Dropping decl and then config releases the document, yet a still names its node and no longer
  // has a parent.
  decl = xml::Node();
  xml::Node a = config.child(0);
  config = xml::Node();  // the document goes; the held child survives on its own
  EXPECT_STREQ(a.getName(), "a");
  EXPECT_TRUE(a.parent().isEmpty());
}

TEST(Node, AttachMovesWithoutDuplicates) {
  xml::Node p = xml::Node::parse("<p><x/><a/><b/></p>");
  xml::Node x = p.child(0);
  // Moving x within its own parent reorders it without adding a second entry, so there are still
  // three children.
  p.addChildNode(x, 2);
  EXPECT_EQ(orderOf(p), "e:a e:x e:b");
  EXPECT_EQ(p.childCount(), 3);
  EXPECT_EQ(x.parent(), p);

  xml::Node other = xml::Node::createTop("o");
  other.addChildNode(x);
  EXPECT_EQ(orderOf(p), "e:a e:b");
  EXPECT_EQ(x.parent(), other);

  // A node cannot go below itself.
  xml::Node inner = x.addChild("inner");
  // inner sits below x, so attaching x under it would form a cycle. The call leaves x where it was
  // and inner without children.
  inner.addChildNode(x);
  EXPECT_EQ(x.parent(), other);
  EXPECT_EQ(inner.childCount(), 0);
}

TEST(Node, AttachingATopNodeMovesItsChildren) {
  xml::Node top = xml::Node::createTop(nullptr);
  top.addChild("a");
  top.addChild("b");
  xml::Node p = xml::Node::createTop("p");
  p.addChild("z");
  // An unnamed top node is not attached itself: its children a and b go in at position 0 ahead of
  // z, and top is left with none.
  p.addChildNode(top, 0);
  EXPECT_EQ(orderOf(p), "e:a e:b e:z");
  EXPECT_EQ(top.childCount(), 0);
}

TEST(Node, DeepCopyIsIndependent) {
  // The source mixes an attribute, texts, a comment, nested elements and a CDATA section, so the
  // format comparison covers every content kind.
  xml::Node a = xml::Node::parse("<a k=v>one<!--c--><b><c/></b>two<![CDATA[x]]></a>");
  xml::Node copy = a.deepCopy();
  EXPECT_EQ(formatted(copy), formatted(a));
  EXPECT_TRUE(copy.parent().isEmpty());
  // Renaming in the original does not reach the copy, and parent links inside the copy point at
  // copied nodes.
  a.child(0).setName("changed");
  EXPECT_STREQ(copy.child(0).getName(), "b");
  EXPECT_EQ(copy.child(0).child(0).parent(), copy.child(0));
}

TEST(Node, DeleteNodeEmptiesEveryHandle) {
  xml::Node a = xml::Node::parse("<a><b><c/></b><d/></a>");
  xml::Node b = a.child(0);
  xml::Node c = b.child(0);
  // Deleting b removes it from a and empties every handle to b or below it, so they read as null
  // names and zero counts.
  b.deleteNode();
  EXPECT_EQ(orderOf(a), "e:d");
  EXPECT_EQ(b.getName(), nullptr);
  EXPECT_EQ(b.childCount(), 0);
  EXPECT_EQ(c.getName(), nullptr);
}

TEST(Node, TextAndRawEditing) {
  xml::Node n = xml::Node::createTop("n");
  const char* t = n.addText("a");
  n.addRaw("r", "<!--", "-->");
  // Updating by pointer replaces the stored text and returns the new one without adding a text.
  EXPECT_STREQ(n.updateText("b", t), "b");
  EXPECT_EQ(n.textCount(), 1);
  // Index 5 is beyond the single text, so "c" is appended at the end, giving the order b, r, c.
  n.updateText("c", 5);
  EXPECT_EQ(orderOf(n), "t:b r:r t:c");
  xml::RawSection r = n.updateRaw("s", 0);
  EXPECT_STREQ(r.openMarker, "<!--");
  // Index 3 is past the only raw section, so a new one is appended with the default CDATA markers.
  n.updateRaw("new", 3);
  EXPECT_STREQ(n.raw(1).openMarker, "<![CDATA[");
  EXPECT_EQ(formatted(n), "<n>b<!--s-->c<![CDATA[new]]></n>");
}

TEST(Node, EmptyNodeIsHarmless) {
  xml::Node e;
  EXPECT_EQ(e.getName(), nullptr);
  EXPECT_EQ(e.childCount(), 0);
  EXPECT_TRUE(e.child(0).isEmpty());
  EXPECT_TRUE(e.addChild("x").isEmpty());
  EXPECT_EQ(e.addText("x"), nullptr);
  // The owned text is taken even though the node is empty, so it is freed rather than left with
  // the caller.
  EXPECT_EQ(e.addTextOwned(xml::dupText("x")), nullptr);  // freed, not leaked
  EXPECT_EQ(e.getAttribute("x"), nullptr);
  EXPECT_EQ(e.format(), nullptr);
  EXPECT_TRUE(e.deepCopy().isEmpty());
  e.deleteNode();
}

TEST(Node, VeryDeepTreesAreSafeToCopyFormatAndFree) {
  constexpr int kDepth = 200000;
  xml::Node top = xml::Node::createTop("d");
  xml::Node at = top;
  for (int i = 0; i < kDepth; ++i)
    at = at.addChild("d");
  // Dropping the innermost handle leaves top as the only holder of the chain.
  at = xml::Node();
  xml::Node copy = top.deepCopy();
  int length = 0;
  char* text = copy.format(false, &length);
  // Each of the kDepth outer levels writes <d> and </d>, 3 + 4 = 7 characters, and the innermost
  // leaf writes <d/>, 4 characters.
  EXPECT_EQ(length, kDepth * 7 + 4);  // <d> ... </d> around the innermost <d/>
  xml::freeText(text);
}

}  // namespace
