/*
 * Keeps an XML tree of reference-counted NodeData records, reached through Node handles. Each
 * record owns its name, attributes, texts, raw sections and child records in separate arrays. An
 * order array records document order across those arrays: each entry packs an index into one array
 * with its kind in the low two bits, and attributes stay outside it. A parent's link to a child
 * counts as one reference and each handle as another; a record is freed only when its count
 * reaches zero, while deleteNode empties a subtree at once. Owned variants take ownership of the
 * text passed in and free it on failure.
 */
#include <xml/Node.h>

#include <plat/Assertion.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace xml {

namespace {

constexpr const char* kCdataOpen = "<![CDATA[";
constexpr const char* kCdataClose = "]]>";

// Names compare without regard to case, and a null on either side never matches.
bool sameName(const char* a, const char* b) {
  return a && b && strcasecmp(a, b) == 0;
}

// Makes room for needed elements: exact with step 0, else in steps of step elements.
template <typename T>
void growFor(T*& array, int& capacity, int needed, int step) {
  if (needed <= capacity) return;
  // A step adds step - 1 spare slots. For example, needed 5 with step 10 gives capacity 14.
  int newCapacity = step > 0 ? needed - 1 + step : needed;
  array = static_cast<T*>(mustRealloc(array, sizeof(T) * newCapacity));
  capacity = newCapacity;
}

template <typename T>
void shrinkArray(T*& array, int& capacity, int count) {
  if (capacity == count) return;
  // An empty array is freed and set to null rather than reallocated to zero size.
  if (count == 0) {
    free(array);
    array = nullptr;
  } else {
    array = static_cast<T*>(mustRealloc(array, sizeof(T) * count));
  }
  capacity = count;
}

// Opens a slot at index in an array of count elements (room already made).
template <typename T>
void openSlot(T* array, int count, int index) {
  // The caller grows the array first; count is the size before insertion, so count - index
  // elements move up one slot.
  memmove(array + index + 1, array + index, sizeof(T) * (count - index));
}

// Removes the element at index of an array that held count elements; frees an emptied array.
template <typename T>
void closeSlot(T*& array, int& capacity, int count, int index) {
  memmove(array + index, array + index + 1, sizeof(T) * (count - index - 1));
  // The caller lowers its count afterwards. An array that held a single element is freed here.
  if (count == 1) shrinkArray(array, capacity, 0);
}

NodeData* newRecord(NodeData* parent, char* name, bool isDeclaration) {
  // The single reference goes to whoever receives the record, either the parent link or a new
  // handle.
  NodeData* r = new (mustAlloc(sizeof(NodeData))) NodeData();
  r->name = name;
  r->isDeclaration = isDeclaration;
  r->parent = parent;
  r->refCount = 1;
  return r;
}

NodeData* rootOf(NodeData* r) {
  while (r->parent)
    r = r->parent;
  return r;
}

// Used to refuse any attach that would make a node its own descendant.
bool isSelfOrAncestor(const NodeData* candidate, const NodeData* r) {
  for (; r; r = r->parent)
    if (r == candidate) return true;
  return false;
}

}  // namespace

void* mustAlloc(size_t size) {
  // A zero-size request still asks for one byte, so a null result only means failure, which the
  // assertion stops.
  void* p = malloc(size ? size : 1);
  PLAT_ASSERT(p);
  return p;
}

void* mustRealloc(void* p, size_t size) {
  p = realloc(p, size ? size : 1);
  PLAT_ASSERT(p);
  return p;
}

char* dupText(const char* text, int len) {
  if (!text) return nullptr;
  // A negative len copies the whole string; otherwise at most len characters are copied, fewer if
  // a NUL comes first.
  size_t n = len < 0 ? strlen(text) : strnlen(text, len);
  char* copy = static_cast<char*>(mustAlloc(n + 1));
  memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

void freeText(char* text) {
  free(text);
}

// --- the record --------------------------------------------------------------------------------

int NodeData::findOrder(int entry) const {
  // Linear search for a packed entry (index * 4 + kind); returns its position in the order, or -1.
  int n = orderCount();
  for (int i = 0; i < n; ++i)
    if (order[i] == entry) return i;
  return -1;
}

void NodeData::removeFromOrder(int kind, int index) {
  int n = orderCount() + 1;  // the kind's count is already lowered
  int at = -1;
  for (int i = 0; i < n; ++i) {
    // Later entries of the same kind point at array slots that just moved down, so each loses 4.
    // For example, T0 E0 T1 T2 with text 1 removed becomes T0 E0 T1.
    if (at < 0 && order[i] == index * 4 + kind) {
      at = i;
    } else if (at >= 0 && (order[i] & 3) == kind) {
      order[i] -= 4;
    }
  }
  if (at < 0) return;
  closeSlot(order, orderCapacity, n, at);
}

int NodeData::detachFromParent() {
  NodeData* p = parent;
  // Returns the child's former position in the parent's order, or -1. It changes no reference
  // count; the caller decides what becomes of the parent's reference.
  if (!p) return -1;
  int index = 0;
  while (index < p->childCount && p->children[index] != this)
    ++index;
  int position = -1;
  if (index < p->childCount) {
    // The position is read before removal, because removal shifts both the child array and the
    // order.
    position = p->findOrder(index * 4 + ContentElement);
    closeSlot(p->children, p->childCapacity, p->childCount, index);
    --p->childCount;
    p->removeFromOrder(ContentElement, index);
  }
  parent = nullptr;
  return position;
}

void NodeData::shrinkToFit() {
  // Cuts every array down to its count and frees empty ones, giving back the spare slots that step
  // growth added.
  shrinkArray(order, orderCapacity, orderCount());
  shrinkArray(children, childCapacity, childCount);
  shrinkArray(attributes, attributeCapacity, attributeCount);
  shrinkArray(texts, textCapacity, textCount);
  shrinkArray(raws, rawCapacity, rawCount);
}

void NodeData::releaseRef(NodeData* record) {
  --record->refCount;
  // The last handle on a parse result lets go of the document that holds it.
  if (record->anchor && record->parent && record->refCount == 1) {
    NodeData* anchor = std::exchange(record->anchor, nullptr);
    releaseRef(anchor);
    return;
  }
  destroyContent(record, false);
}

void NodeData::destroyContent(NodeData* record, bool force) {
  // Uses an explicit stack rather than recursion, so a deep tree does not deepen the call stack.
  std::vector<NodeData*> pending{record};
  std::vector<NodeData*> anchors;
  while (!pending.empty()) {
    NodeData* r = pending.back();
    pending.pop_back();
    // Without force, a record still referenced survives. With force, every record reached is
    // emptied.
    if (r->refCount > 0 && !force) continue;
    if (r->parent) {
      r->detachFromParent();
      --r->refCount;
    }
    for (int i = 0; i < r->childCount; ++i) {
      NodeData* c = r->children[i];
      // Each child loses its parent link and that link's reference. A child still held by a handle
      // therefore survives an unforced pass as a detached top node.
      c->parent = nullptr;
      --c->refCount;
      pending.push_back(c);
    }
    for (int i = 0; i < r->textCount; ++i)
      free(r->texts[i]);
    for (int i = 0; i < r->rawCount; ++i)
      free(r->raws[i].value);
    for (int i = 0; i < r->attributeCount; ++i) {
      free(r->attributes[i].name);
      free(r->attributes[i].value);
    }
    free(r->children);
    free(r->texts);
    free(r->raws);
    free(r->attributes);
    free(r->order);
    free(r->name);
    NodeData* anchor = r->anchor;
    int refCount = r->refCount;
    bool isDeclaration = r->isDeclaration;
    *r = NodeData();
    r->refCount = refCount;
    r->isDeclaration = isDeclaration;
    if (anchor) anchors.push_back(anchor);
    if (refCount == 0) free(r);
  }
  // Anchors are released only after the whole tree is torn down.
  for (NodeData* a : anchors)
    releaseRef(a);
}

// --- lifetime ----------------------------------------------------------------------------------

Node::Node(NodeData* record) noexcept : d_(record) {
  // Wrapping an existing record adds a reference; the three-argument constructor instead takes
  // over the one from newRecord.
  if (d_) ++d_->refCount;
}

Node::Node(NodeData* parent, char* name, bool isDeclaration)
    : d_(newRecord(parent, name, isDeclaration)) {}

Node::Node(const Node& other) noexcept : d_(other.d_) {
  if (d_) ++d_->refCount;
}

Node& Node::operator=(const Node& other) noexcept {
  // Comparing records, not just handles, keeps release from freeing a record that is about to be
  // referenced again.
  if (this != &other && d_ != other.d_) {
    release();
    d_ = other.d_;
    if (d_) ++d_->refCount;
  }
  return *this;
}

Node& Node::operator=(Node&& other) noexcept {
  if (this != &other) {
    release();
    d_ = std::exchange(other.d_, nullptr);
  }
  return *this;
}

void Node::release() noexcept {
  if (NodeData* d = std::exchange(d_, nullptr)) NodeData::releaseRef(d);
}

Node Node::createTop(const char* name, bool isDeclaration) {
  return Node(nullptr, dupText(name), isDeclaration);
}

Node Node::createTopOwned(char* name, bool isDeclaration) {
  return Node(nullptr, name, isDeclaration);
}

Node Node::deepCopy() const {
  if (!d_) return Node();
  // The order entries can be copied as they are because every array keeps the same indices. Raw
  // markers are shared pointers, since nothing here frees them.
  auto copyShallow = [](const NodeData* s, NodeData* parent) {
    NodeData* r = newRecord(parent, dupText(s->name), s->isDeclaration);
    if (s->attributeCount) {
      r->attributes = static_cast<Attribute*>(mustAlloc(sizeof(Attribute) * s->attributeCount));
      for (int i = 0; i < s->attributeCount; ++i)
        r->attributes[i] = {dupText(s->attributes[i].name), dupText(s->attributes[i].value)};
      r->attributeCount = r->attributeCapacity = s->attributeCount;
    }
    if (s->textCount) {
      r->texts = static_cast<char**>(mustAlloc(sizeof(char*) * s->textCount));
      for (int i = 0; i < s->textCount; ++i)
        r->texts[i] = dupText(s->texts[i]);
      r->textCount = r->textCapacity = s->textCount;
    }
    if (s->rawCount) {
      r->raws = static_cast<RawSection*>(mustAlloc(sizeof(RawSection) * s->rawCount));
      for (int i = 0; i < s->rawCount; ++i)
        r->raws[i] = {dupText(s->raws[i].value), s->raws[i].openMarker, s->raws[i].closeMarker};
      r->rawCount = r->rawCapacity = s->rawCount;
    }
    if (s->childCount) {
      r->children = static_cast<NodeData**>(mustAlloc(sizeof(NodeData*) * s->childCount));
      // Only the child array is allocated here; childCount rises as the loop below fills each
      // slot.
      r->childCapacity = s->childCount;  // filled in by the caller
    }
    if (int n = s->orderCount()) {
      r->order = static_cast<int*>(mustAlloc(sizeof(int) * n));
      memcpy(r->order, s->order, sizeof(int) * n);
      r->orderCapacity = n;
    }
    return r;
  };

  // Walks both trees together. The anchor is not copied, so the copy is an independent top node
  // whose single reference goes to the result.
  NodeData* top = copyShallow(d_, nullptr);
  std::vector<std::pair<const NodeData*, NodeData*>> pending{{d_, top}};
  while (!pending.empty()) {
    auto [s, r] = pending.back();
    pending.pop_back();
    for (int i = 0; i < s->childCount; ++i) {
      r->children[i] = copyShallow(s->children[i], r);
      r->childCount = i + 1;
      pending.push_back({s->children[i], r->children[i]});
    }
  }
  Node result;
  result.d_ = top;
  return result;
}

void Node::deleteNode() {
  // Destroys the whole subtree even while handles remain; those handles then see empty records.
  if (d_) NodeData::destroyContent(d_, true);
}

// --- queries -----------------------------------------------------------------------------------

const char* Node::getName() const {
  return d_ ? d_->name : nullptr;
}

bool Node::isDeclaration() const {
  return d_ && d_->isDeclaration;
}

Node Node::parent() const {
  return Node(d_ ? d_->parent : nullptr);
}

int Node::childCount() const {
  return d_ ? d_->childCount : 0;
}

int Node::childCountNamed(const char* name) const {
  int n = 0;
  for (int i = 0; i < childCount(); ++i)
    if (sameName(d_->children[i]->name, name)) ++n;
  return n;
}

int Node::textCount() const {
  return d_ ? d_->textCount : 0;
}

int Node::rawCount() const {
  return d_ ? d_->rawCount : 0;
}

int Node::attributeCount() const {
  return d_ ? d_->attributeCount : 0;
}

int Node::contentCount() const {
  return d_ ? d_->attributeCount + d_->orderCount() : 0;
}

Node Node::child(int index) const {
  if (!d_ || index < 0 || index >= d_->childCount) return Node();
  return Node(d_->children[index]);
}

Node Node::childNamed(const char* name, int* cursor) const {
  // The cursor holds the index to resume from and is set just past each match, so repeated calls
  // walk all matches. A negative cursor finds nothing.
  for (int i = cursor ? *cursor : 0; i >= 0 && i < childCount(); ++i) {
    if (sameName(d_->children[i]->name, name)) {
      if (cursor) *cursor = i + 1;
      return Node(d_->children[i]);
    }
  }
  return Node();
}

Node Node::childNamedAt(const char* name, int j) const {
  NodeData* last = nullptr;
  for (int i = 0; i < childCount(); ++i) {
    if (!sameName(d_->children[i]->name, name)) continue;
    // A non-negative j picks the j-th match, counting from 0. A negative j never reaches 0 and
    // returns the last match: matches at 2 and 5 with j = -1 give child 5.
    if (j == 0) return Node(d_->children[i]);
    if (j > 0) --j;
    last = d_->children[i];
  }
  return j < 0 ? Node(last) : Node();
}

Node Node::childByPath(const char* path, bool create, char separator) {
  // Works on a copy because the in-place version overwrites separators.
  char* copy = dupText(path);
  Node n = childByPathInPlace(copy, create, separator);
  free(copy);
  return n;
}

Node Node::childByPathInPlace(char* path, bool create, char separator) {
  // An empty path names this node itself.
  if (!path || !*path) return *this;
  Node at = *this;
  char* segment = path;
  while (!at.isEmpty()) {
    char* sep = strchr(segment, separator);
    // Each separator is cut to end its segment and restored afterwards, so the caller's path is
    // left unchanged. For example, "a/b" with create adds "a" and then "b" where they are missing.
    if (sep) *sep = '\0';
    Node next = at.childNamed(segment);
    if (next.isEmpty() && create) next = at.addChild(segment);
    if (sep) *sep = separator;
    if (next.isEmpty() || !sep) return next;
    at = std::move(next);
    segment = sep + 1;
  }
  return Node();
}

Node Node::childWithAttribute(const char* elementName, const char* attributeName, const char* value,
                              int* cursor) const {
  for (int i = cursor ? *cursor : 0; i >= 0 && i < childCount(); ++i) {
    const NodeData* c = d_->children[i];
    if (!sameName(c->name, elementName)) continue;
    bool match = false;
    for (int a = 0; a < c->attributeCount && !match; ++a) {
      const Attribute& attr = c->attributes[a];
      if (!sameName(attr.name, attributeName)) continue;
      // A null value matches any attribute of that name. An attribute with no value fails a given
      // value and ends the search in that child. Values compare case-insensitively.
      if (!value) {
        match = true;
      } else if (!attr.value) {
        break;
      } else {
        match = strcasecmp(attr.value, value) == 0;
      }
    }
    if (match) {
      if (cursor) *cursor = i + 1;
      return Node(d_->children[i]);
    }
  }
  return Node();
}

const char* Node::text(int index) const {
  if (!d_ || index < 0 || index >= d_->textCount) return nullptr;
  return d_->texts[index];
}

RawSection Node::raw(int index) const {
  if (!d_ || index < 0 || index >= d_->rawCount) return {};
  return d_->raws[index];
}

Attribute Node::attribute(int index) const {
  if (!d_ || index < 0 || index >= d_->attributeCount) return {};
  return d_->attributes[index];
}

const char* Node::attributeName(int index) const {
  return attribute(index).name;
}

const char* Node::attributeValue(int index) const {
  return attribute(index).value;
}

const char* Node::getAttribute(const char* name, int* cursor) const {
  for (int i = cursor ? *cursor : 0; i >= 0 && i < attributeCount(); ++i) {
    if (sameName(d_->attributes[i].name, name)) {
      if (cursor) *cursor = i + 1;
      return d_->attributes[i].value;
    }
  }
  return nullptr;
}

const char* Node::getAttributeAt(const char* name, int j) const {
  for (int i = 0; i < attributeCount(); ++i)
    if (sameName(d_->attributes[i].name, name) && j-- == 0) return d_->attributes[i].value;
  return nullptr;
}

bool Node::hasAttribute(const char* name) const {
  for (int i = 0; i < attributeCount(); ++i)
    if (sameName(d_->attributes[i].name, name)) return true;
  return false;
}

Contents Node::contents(int index) const {
  Contents c;
  if (!d_ || index < 0) return c;
  // Indexes run over attributes first, then over ordered entries: with two attributes, index 3
  // reads order entry 1.
  if (index < d_->attributeCount) {
    c.kind = ContentAttribute;
    c.attribute = d_->attributes[index];
    return c;
  }
  index -= d_->attributeCount;
  if (index >= d_->orderCount()) return c;
  int entry = d_->order[index];
  int i = entry >> 2;
  c.kind = static_cast<ContentKind>(entry & 3);
  switch (c.kind) {
    case ContentElement:
      c.child = Node(d_->children[i]);
      break;
    case ContentText:
      c.text = d_->texts[i];
      break;
    case ContentRaw:
      c.raw = d_->raws[i];
      break;
    default:
      break;
  }
  return c;
}

int Node::indexOfText(const char* text) const {
  if (!d_ || d_->textCount == 0) return -1;
  // Texts are matched by pointer identity, not by content. A null text stands for the first text.
  if (!text) return 0;
  for (int i = 0; i < d_->textCount; ++i)
    if (d_->texts[i] == text) return i;
  return -1;
}

int Node::indexOfRaw(const char* value) const {
  if (!d_ || d_->rawCount == 0) return -1;
  if (!value) return 0;
  for (int i = 0; i < d_->rawCount; ++i)
    if (d_->raws[i].value == value) return i;
  return -1;
}

namespace {

int positionOf(const NodeData* d, int kind, int count, int index) {
  if (!d || count == 0 || index < 0) return -1;
  // An index past the end is clamped to the last element. The result is a position among ordered
  // entries, with attributes not counted.
  if (index >= count) index = count - 1;
  return d->findOrder(index * 4 + kind);
}

}  // namespace

int Node::positionOfText(int index) const {
  return positionOf(d_, ContentText, textCount(), index);
}

int Node::positionOfText(const char* text) const {
  return positionOfText(indexOfText(text));
}

int Node::positionOfRaw(int index) const {
  return positionOf(d_, ContentRaw, rawCount(), index);
}

int Node::positionOfRaw(const RawSection& raw) const {
  return positionOfRawValue(raw.value);
}

int Node::positionOfRawValue(const char* value) const {
  return positionOfRaw(indexOfRaw(value));
}

int Node::positionOfChild(int index) const {
  return positionOf(d_, ContentElement, childCount(), index);
}

int Node::positionOfChild(const char* name, int j) const {
  Node c = childNamedAt(name, j);
  return c.isEmpty() ? -1 : positionOfChild(c);
}

int Node::positionOfChild(const Node& child) const {
  for (int i = 0; i < childCount(); ++i)
    if (d_->children[i] == child.d_) return positionOfChild(i);
  return -1;
}

// --- building ----------------------------------------------------------------------------------

int Node::insertInOrder(int kind, int position, int step) {
  int n = d_->orderCount();
  // Returns the index the new item must take in its own array, so it must run before that array
  // and its count change.
  int count = kind == ContentElement ? d_->childCount
              : kind == ContentText  ? d_->textCount
                                     : d_->rawCount;
  // The order holds all three kinds, hence three times the step.
  growFor(d_->order, d_->orderCapacity, n + 1, 3 * step);
  if (position < 0 || position >= n) {
    d_->order[n] = count * 4 + kind;
    return count;
  }
  int index = count;
  // The new item goes before the first item of its kind at or after position and takes that item's
  // index; with none, it goes after all of them. For example, E0 T0 E1 plus an element at position
  // 1 gives E0 E1 T0 E2.
  for (int i = position; i < n; ++i) {
    if ((d_->order[i] & 3) == kind) {
      index = d_->order[i] >> 2;
      break;
    }
  }
  openSlot(d_->order, n, position);
  d_->order[position] = index * 4 + kind;
  for (int i = position + 1; i <= n; ++i)
    if ((d_->order[i] & 3) == kind) d_->order[i] += 4;
  return index;
}

Node Node::addChild(const char* name, bool isDeclaration, int position) {
  // The name is copied only when the add can succeed, so a failed add allocates nothing.
  return addChildStep(d_ && name ? dupText(name) : nullptr, isDeclaration, position, 0);
}

Node Node::addChildOwned(char* name, bool isDeclaration, int position) {
  return addChildStep(name, isDeclaration, position, 0);
}

Node Node::addChildStep(char* name, bool isDeclaration, int position, int step) {
  // Owned input is freed on failure, so the caller never frees it either way.
  if (!d_ || !name) {
    free(name);
    return Node();
  }
  // The record's single reference is the parent's; the returned handle adds its own.
  NodeData* r = newRecord(d_, name, isDeclaration);
  int index = insertInOrder(ContentElement, position, step);
  growFor(d_->children, d_->childCapacity, d_->childCount + 1, step);
  openSlot(d_->children, d_->childCount, index);
  d_->children[index] = r;
  ++d_->childCount;
  return Node(r);
}

Node Node::addChildNode(Node x, int position) {
  // Attaching this node or one of its ancestors would form a cycle, so x comes back unchanged.
  if (!d_ || !x.d_ || isSelfOrAncestor(x.d_, d_)) return x;
  if (!x.d_->name) {
    // A nameless node acts as a container. Its children move here one at a time, always the first
    // one left, and consecutive positions keep their order.
    while (x.d_->childCount > 0) {
      addChildNode(Node(x.d_->children[0]), position);
      if (position >= 0) ++position;
    }
    return x;
  }
  NodeData* r = x.d_;
  if (NodeData* oldParent = r->parent) {
    int old = r->detachFromParent();  // the old parent's reference passes to this node
    // Leaving an earlier place in this same parent shifts later positions down by one, so the
    // target position follows that shift.
    if (oldParent == d_ && old >= 0 && old <= position) --position;
  } else {
    // A top node gains the new parent's reference; the handle x keeps its own.
    ++r->refCount;
  }
  r->parent = d_;
  int index = insertInOrder(ContentElement, position, 0);
  growFor(d_->children, d_->childCapacity, d_->childCount + 1, 0);
  openSlot(d_->children, d_->childCount, index);
  d_->children[index] = r;
  ++d_->childCount;
  // A parse result that leaves its document no longer keeps that document.
  if (r->anchor && rootOf(d_) != r->anchor) NodeData::releaseRef(std::exchange(r->anchor, nullptr));
  return x;
}

Attribute Node::addAttribute(const char* name, const char* value) {
  if (!d_ || !name) return {};
  return addAttributeStep(dupText(name), dupText(value), 0);
}

Attribute Node::addAttributeOwned(char* name, char* value) {
  return addAttributeStep(name, value, 0);
}

Attribute Node::addAttributeStep(char* name, char* value, int step) {
  if (!d_ || !name) {
    free(name);
    free(value);
    return {};
  }
  growFor(d_->attributes, d_->attributeCapacity, d_->attributeCount + 1, step);
  // Attributes are only appended and get no order entry.
  Attribute& a = d_->attributes[d_->attributeCount++];
  a = {name, value};
  return a;
}

const char* Node::addText(const char* text, int position) {
  if (!d_ || !text) return nullptr;
  return addTextStep(dupText(text), position, 0);
}

const char* Node::addTextOwned(char* text, int position) {
  return addTextStep(text, position, 0);
}

const char* Node::addTextStep(char* text, int position, int step) {
  if (!d_ || !text) {
    free(text);
    return nullptr;
  }
  int index = insertInOrder(ContentText, position, step);
  growFor(d_->texts, d_->textCapacity, d_->textCount + 1, step);
  openSlot(d_->texts, d_->textCount, index);
  d_->texts[index] = text;
  ++d_->textCount;
  return text;
}

RawSection Node::addRaw(const char* value, const char* openMarker, const char* closeMarker,
                        int position) {
  if (!d_ || !value) return {};
  return addRawStep(dupText(value), openMarker, closeMarker, position, 0);
}

RawSection Node::addRawOwned(char* value, const char* openMarker, const char* closeMarker,
                             int position) {
  return addRawStep(value, openMarker, closeMarker, position, 0);
}

RawSection Node::addRawStep(char* value, const char* openMarker, const char* closeMarker,
                            int position, int step) {
  if (!d_ || !value) {
    free(value);
    return {};
  }
  // Missing markers default to the CDATA delimiters.
  if (!openMarker) openMarker = kCdataOpen;
  if (!closeMarker) closeMarker = kCdataClose;
  int index = insertInOrder(ContentRaw, position, step);
  growFor(d_->raws, d_->rawCapacity, d_->rawCount + 1, step);
  openSlot(d_->raws, d_->rawCount, index);
  d_->raws[index] = {value, openMarker, closeMarker};
  ++d_->rawCount;
  return d_->raws[index];
}

// --- editing -----------------------------------------------------------------------------------

void Node::setName(const char* name) {
  if (d_) setNameOwned(dupText(name));
}

void Node::setNameOwned(char* name) {
  if (!d_) {
    free(name);
    return;
  }
  free(d_->name);
  d_->name = name;
}

Attribute Node::updateAttribute(const char* value, const char* name, int index) {
  if (!d_) return {};
  return updateAttributeOwned(dupText(value), dupText(name), index);
}

Attribute Node::updateAttributeOwned(char* value, char* name, int index) {
  if (!d_ || index < 0) {
    free(value);
    free(name);
    return {};
  }
  // An index past the end adds a new attribute only when a name is given. Otherwise the value is
  // freed and nothing changes.
  if (index >= d_->attributeCount) {
    if (name) return addAttributeOwned(name, value);
    free(value);
    return {};
  }
  Attribute& a = d_->attributes[index];
  free(a.value);
  a.value = value;
  // A null name keeps the existing name.
  if (name) {
    free(a.name);
    a.name = name;
  }
  return a;
}

Attribute Node::updateAttribute(const char* value, const char* name, const char* oldName) {
  if (!d_) return {};
  return updateAttributeOwned(dupText(value), dupText(name), oldName);
}

Attribute Node::updateAttributeOwned(char* value, char* name, const char* oldName) {
  if (!d_) {
    free(value);
    free(name);
    return {};
  }
  for (int i = 0; i < d_->attributeCount; ++i)
    if (sameName(d_->attributes[i].name, oldName)) return updateAttributeOwned(value, name, i);
  // With no match, the attribute is added under name, or under a copy of oldName.
  return addAttributeOwned(name ? name : dupText(oldName), value);
}

Attribute Node::updateAttribute(const Attribute& replacement, const Attribute* old) {
  if (!old) return addAttribute(replacement.name, replacement.value);
  return updateAttribute(replacement.value, replacement.name, old->name);
}

char* Node::replaceText(int index, char* text) {
  // Performs no checks; callers validate d_ and index first.
  free(d_->texts[index]);
  d_->texts[index] = text;
  return text;
}

const char* Node::updateText(const char* text, int index) {
  if (!d_ || !text) return nullptr;
  return updateTextOwned(dupText(text), index);
}

const char* Node::updateTextOwned(char* text, int index) {
  if (!d_ || !text || index < 0) {
    free(text);
    return nullptr;
  }
  if (index >= d_->textCount) return addTextOwned(text);
  return replaceText(index, text);
}

const char* Node::updateText(const char* text, const char* oldText) {
  if (!d_ || !text) return nullptr;
  return updateTextOwned(dupText(text), oldText);
}

const char* Node::updateTextOwned(char* text, const char* oldText) {
  int index = indexOfText(oldText);
  // An unknown oldText appends a new text, and a null oldText replaces the first one.
  return updateTextOwned(text, index < 0 ? textCount() : index);
}

RawSection Node::updateRaw(const char* value, int index) {
  if (!d_ || !value) return {};
  return updateRawOwned(dupText(value), index);
}

RawSection Node::updateRawOwned(char* value, int index) {
  if (!d_ || !value || index < 0) {
    free(value);
    return {};
  }
  if (index >= d_->rawCount) return addRawOwned(value);
  free(d_->raws[index].value);
  d_->raws[index].value = value;
  return d_->raws[index];
}

RawSection Node::updateRaw(const char* value, const char* oldValue) {
  int index = indexOfRaw(oldValue);
  // An unknown oldValue appends a new raw section.
  return updateRaw(value, index < 0 ? rawCount() : index);
}

RawSection Node::updateRaw(const char* value, const RawSection& old) {
  return updateRaw(value, old.value);
}

void Node::deleteAttribute(int index) {
  if (!d_ || index < 0 || index >= d_->attributeCount) return;
  free(d_->attributes[index].name);
  free(d_->attributes[index].value);
  closeSlot(d_->attributes, d_->attributeCapacity, d_->attributeCount, index);
  --d_->attributeCount;
}

void Node::deleteAttribute(const char* name) {
  for (int i = 0; i < attributeCount(); ++i) {
    if (sameName(d_->attributes[i].name, name)) {
      // Only the first matching attribute is removed.
      deleteAttribute(i);
      return;
    }
  }
}

void Node::deleteAttribute(const Attribute& attribute) {
  deleteAttribute(attribute.name);
}

void Node::deleteText(int index) {
  if (!d_ || index < 0 || index >= d_->textCount) return;
  free(d_->texts[index]);
  closeSlot(d_->texts, d_->textCapacity, d_->textCount, index);
  --d_->textCount;
  // Runs after the count drops, as removeFromOrder expects.
  d_->removeFromOrder(ContentText, index);
}

void Node::deleteText(const char* text) {
  deleteText(indexOfText(text));
}

void Node::deleteRaw(int index) {
  if (!d_ || index < 0 || index >= d_->rawCount) return;
  free(d_->raws[index].value);
  closeSlot(d_->raws, d_->rawCapacity, d_->rawCount, index);
  --d_->rawCount;
  d_->removeFromOrder(ContentRaw, index);
}

void Node::deleteRaw(const char* value) {
  deleteRaw(indexOfRaw(value));
}

void Node::deleteRaw(const RawSection& raw) {
  deleteRaw(raw.value);
}

}  // namespace xml
