// The XML document model: reference-counted element records and the handle through which every
// caller works.
//
// An element holds four kinds of content: child elements, attributes, texts and raw sections
// (comments, CDATA and the like, kept verbatim). Children, texts and raw sections share one order
// list that keeps document order; attributes always come first. Names are compared without
// regard to ASCII case everywhere in this layer.
//
// The layer never throws: absence is the empty node, a null pointer, 0 or -1. Memory comes from
// the C heap through mustAlloc/mustRealloc, and running out of it is a fatal assertion. Texts
// handed to the "Owned" variants must come from that heap (dupText); the node frees them.
//
// Nodes carry plain reference counts: a tree and every handle on it belong to one thread.

#pragma once

#include <cstddef>

namespace xml {

// Longest chain of nested elements the parser builds and the tree operations are meant for.
constexpr int kMaxDepth = 256;

void* mustAlloc(size_t size);
void* mustRealloc(void* p, size_t size);

// A NUL-terminated copy of the first len bytes (-1: up to the NUL) on the C heap; null for null.
char* dupText(const char* text, int len = -1);
// Releases a text of this layer (format results, owned strings); null is fine.
void freeText(char* text);

struct Attribute {
  char* name = nullptr;   // never null in a node
  char* value = nullptr;  // null for an attribute written without "=" and a value
};

struct RawSection {
  char* value = nullptr;  // the content between the markers, verbatim
  // Not owned: the parser's marker table, the CDATA defaults, or caller texts that outlive the
  // node.
  const char* openMarker = nullptr;
  const char* closeMarker = nullptr;
};

enum ContentKind {
  ContentElement = 0,
  ContentAttribute = 1,
  ContentText = 2,
  ContentRaw = 3,
  ContentNone = 4
};

struct NodeData;
struct Contents;
struct Results;

class Node {
 public:
  // The empty node.
  Node() noexcept = default;
  // A handle on an existing record (null: the empty node).
  explicit Node(NodeData* record) noexcept;
  Node(const Node& other) noexcept;
  Node(Node&& other) noexcept : d_(other.d_) { other.d_ = nullptr; }
  Node& operator=(const Node& other) noexcept;
  Node& operator=(Node&& other) noexcept;
  ~Node() { release(); }

  // Drops this handle's reference; the handle becomes empty.
  void release() noexcept;

  static Node empty() { return Node(); }
  // A new parentless node; a null name makes a top node.
  static Node createTop(const char* name, bool isDeclaration = false);
  static Node createTopOwned(char* name, bool isDeclaration = false);

  bool isEmpty() const { return d_ == nullptr; }
  NodeData* record() const { return d_; }
  bool operator==(const Node& other) const { return d_ == other.d_; }

  // A new parentless tree equal to this one.
  Node deepCopy() const;
  // Detaches the node from its parent and empties it; other handles on it see a nameless,
  // contentless node.
  void deleteNode();

  // --- queries ---------------------------------------------------------------------------------
  //
  // A cursor gives the index where a search starts and receives the index after the match.

  const char* getName() const;
  bool isDeclaration() const;
  Node parent() const;
  int childCount() const;
  int childCountNamed(const char* name) const;
  int textCount() const;
  int rawCount() const;
  int attributeCount() const;
  int contentCount() const;

  Node child(int index) const;
  Node childNamed(const char* name, int* cursor = nullptr) const;
  // j >= 0: the (j+1)-th child of that name; j < 0: the last one.
  Node childNamedAt(const char* name, int j) const;
  // Follows a path of child names split at separator, adding missing children when create is
  // set. The path is copied first.
  Node childByPath(const char* path, bool create = false, char separator = '/');
  // The same on a writable path, which is cut in place and restored.
  Node childByPathInPlace(char* path, bool create = false, char separator = '/');
  // The first child named elementName with an attribute attributeName whose value equals value
  // ignoring ASCII case; a null value asks only for the attribute.
  Node childWithAttribute(const char* elementName, const char* attributeName,
                          const char* value = nullptr, int* cursor = nullptr) const;

  const char* text(int index) const;
  RawSection raw(int index) const;
  Attribute attribute(int index) const;
  const char* attributeName(int index) const;
  const char* attributeValue(int index) const;
  const char* getAttribute(const char* name, int* cursor = nullptr) const;
  const char* getAttributeAt(const char* name, int j) const;
  bool hasAttribute(const char* name) const;

  // Attributes first, then children, texts and raw sections in document order.
  Contents contents(int index) const;

  // Index of the item whose stored pointer is the given one (null: 0 when any exists); -1 when
  // absent.
  int indexOfText(const char* text) const;
  int indexOfRaw(const char* value) const;
  // Positions in the order list; an index at or beyond the count means the last item of that
  // kind; -1 when there is none or the item is not found.
  int positionOfText(int index) const;
  int positionOfText(const char* text) const;
  int positionOfRaw(int index) const;
  int positionOfRaw(const RawSection& raw) const;
  int positionOfRawValue(const char* value) const;
  int positionOfChild(int index) const;
  int positionOfChild(const char* name, int j) const;
  int positionOfChild(const Node& child) const;

  // --- building --------------------------------------------------------------------------------
  //
  // A position is an index into the order list; -1 or one at or beyond its end appends. The
  // step variants take the growth step of the arrays (0: exact reallocation).

  Node addChild(const char* name, bool isDeclaration = false, int position = -1);
  Node addChildOwned(char* name, bool isDeclaration = false, int position = -1);
  Node addChildStep(char* name, bool isDeclaration, int position, int step);
  // Attaches an existing node (moving it from its old parent); a top node hands over all its
  // children instead.
  Node addChildNode(Node child, int position = -1);

  Attribute addAttribute(const char* name, const char* value);
  Attribute addAttributeOwned(char* name, char* value);
  Attribute addAttributeStep(char* name, char* value, int step);

  const char* addText(const char* text, int position = -1);
  const char* addTextOwned(char* text, int position = -1);
  const char* addTextStep(char* text, int position, int step);

  // Null markers mean "<![CDATA[" and "]]>".
  RawSection addRaw(const char* value, const char* openMarker = nullptr,
                    const char* closeMarker = nullptr, int position = -1);
  RawSection addRawOwned(char* value, const char* openMarker = nullptr,
                         const char* closeMarker = nullptr, int position = -1);
  RawSection addRawStep(char* value, const char* openMarker, const char* closeMarker, int position,
                        int step);

  // --- editing ---------------------------------------------------------------------------------

  void setName(const char* name);
  void setNameOwned(char* name);

  // Replaces the value (and the name when given) of the index-th attribute; beyond the count a
  // named attribute is appended.
  Attribute updateAttribute(const char* value, const char* name, int index);
  Attribute updateAttributeOwned(char* value, char* name, int index);
  // The same for the first attribute named oldName; appended (as name, or oldName) when absent.
  Attribute updateAttribute(const char* value, const char* name, const char* oldName);
  Attribute updateAttributeOwned(char* value, char* name, const char* oldName);
  // The same with the names from the records; a null old attribute appends.
  Attribute updateAttribute(const Attribute& replacement, const Attribute* old);

  // Replaces a text in place; an index beyond the count or an old pointer not found appends; a
  // null old pointer means the first text.
  const char* updateText(const char* text, int index);
  const char* updateTextOwned(char* text, int index);
  const char* updateText(const char* text, const char* oldText);
  const char* updateTextOwned(char* text, const char* oldText);

  // The same for raw sections; an appended one gets the CDATA markers.
  RawSection updateRaw(const char* value, int index);
  RawSection updateRawOwned(char* value, int index);
  RawSection updateRaw(const char* value, const char* oldValue);
  RawSection updateRaw(const char* value, const RawSection& old);

  void deleteAttribute(int index);
  void deleteAttribute(const char* name);
  void deleteAttribute(const Attribute& attribute);
  void deleteText(int index);
  void deleteText(const char* text);
  void deleteRaw(int index);
  void deleteRaw(const char* value);
  void deleteRaw(const RawSection& raw);

  // --- text form (Writer.cxx) ------------------------------------------------------------------

  // A new text (release with freeText); null with length 0 for the empty node. Formatting
  // indents with tabs, and only while the drop-white-space option is on.
  char* format(bool formatted = true, int* length = nullptr) const;
  // Writes the document to a file, with an XML declaration unless it starts with one; returns 0,
  // 15 (cannot open) or 16 (cannot write). The encoding name is written for single-byte
  // encodings (null: "ISO-8859-1").
  int writeFile(const char* path, const char* encodingName = nullptr, bool formatted = true) const;

  // --- parsing (Parser.cxx) ---------------------------------------------------------------------

  // Parses text; with a topName, returns the element of that name (the document's root or a
  // child of it). Results may be null.
  static Node parse(const char* text, const char* topName = nullptr, Results* results = nullptr);
  static Node parseFile(const char* path, const char* topName = nullptr,
                        Results* results = nullptr);
  // As parseFile, but guesses the encoding first and ends the process (status 255) with a
  // message on any error.
  static Node parseFileOrExit(const char* path, const char* topName = nullptr);

 private:
  friend struct NodeData;

  // Allocates a record with the given parent link (no child entry is made), taking the name over.
  Node(NodeData* parent, char* name, bool isDeclaration);

  // Inserts an order entry of kind at position and returns the index the new item takes in its
  // kind's array (see NodeData::insertInOrder).
  int insertInOrder(int kind, int position, int step);
  char* replaceText(int index, char* text);

  NodeData* d_ = nullptr;
};

struct Contents {
  ContentKind kind = ContentNone;
  Node child;
  Attribute attribute;
  const char* text = nullptr;
  RawSection raw;
};

// The element record. Capacities are kept beside the counts so that every growth step is safe
// whatever step an earlier addition used.
struct NodeData {
  char* name = nullptr;  // null for a top node
  int childCount = 0;
  int textCount = 0;
  int rawCount = 0;
  int attributeCount = 0;
  bool isDeclaration = false;
  NodeData* parent = nullptr;
  NodeData** children = nullptr;  // each entry holds one reference on its child
  char** texts = nullptr;
  RawSection* raws = nullptr;
  Attribute* attributes = nullptr;
  int* order = nullptr;  // index * 4 + kind, per child, text and raw section
  int refCount = 0;
  // The document a parse result sits in: held while handles on this record exist, so that the
  // result's ancestors (such as the XML declaration) stay reachable through parent().
  NodeData* anchor = nullptr;

  int childCapacity = 0;
  int textCapacity = 0;
  int rawCapacity = 0;
  int attributeCapacity = 0;
  int orderCapacity = 0;

  int orderCount() const { return childCount + textCount + rawCount; }
  // Index of entry in the order list, or -1.
  int findOrder(int entry) const;
  void removeFromOrder(int kind, int index);
  // Removes this record from its parent's child array and order list (dropping the parent's
  // reference); returns the order position it had there, or -1.
  int detachFromParent();
  void shrinkToFit();
  // Releases one reference; at zero the content and the record are freed.
  static void releaseRef(NodeData* record);
  // Frees the content when the record is unreferenced or force is set, then the record itself
  // when unreferenced. Works with an explicit stack, so any depth is safe.
  static void destroyContent(NodeData* record, bool force);
};

}  // namespace xml
