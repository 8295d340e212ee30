/*
 * Keeps a tree of named nodes, each ordered among its siblings and holding string key/value data.
 * StatusDb edits the tree through NodeRef, which sends the node to an optional writer and commits
 * when it goes out of scope; a commit notifies listeners unless a batch is open. StatusEventDb
 * reads top-level nodes as events whose severity is the node's order, and StatusEventOwner
 * publishes events as nodes it owns. StatusDbWriter encodes each set, remove, commit and batch as
 * a message on an IPC channel, named after the database.
 */
#include <score/StatusDb.h>

#include <score/Mode.h>

#include <io/MsgIpc.h>
#include <plat/Assertion.h>
#include <plat/DString.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace score {

namespace {

// Deeper trees are refused when read; the server writes a few levels only.
constexpr int kMaxReadDepth = 64;

const char* orEmpty(const char* s) {
  return s ? s : "";
}

// A null or empty parent gives the name alone: ("", "a") gives "a", and ("a", "b") gives "a/b".
plat::String joinPath(const char* parent, const char* name) {
  if (!parent || !*parent) return plat::String(name);
  return plat::strFormat("%s/%s", parent, name);
}

int parseInt(const char* text) {
  // Null gives 0, and so does text that strtol cannot parse.
  return text ? static_cast<int>(strtol(text, nullptr, 10)) : 0;
}

}  // namespace

bool StatusTextLess::operator()(const plat::String& a, const plat::String& b) const {
  // Null sorts before every non-null string, and two nulls are equal; otherwise strings are
  // ordered byte by byte.
  if (a.isNull() || b.isNull()) return a.isNull() && !b.isNull();
  return strcmp(a.c_str(), b.c_str()) < 0;
}

// --- StatusDbNode -----------------------------------------------------------------------------

StatusDbNode* StatusDbNode::getOrCreateChild(const char* childName, int childOrder,
                                             StatusEventOwner* childOwner, bool replace) {
  // With replace set the lookup is skipped, and insertChild drops any same-named child, so the
  // result is always a fresh node without data or children.
  if (!replace)
    if (StatusDbNode* existing = findChild(childName)) return existing;
  // A child given no owner inherits its parent's owner.
  return insertChild(StatusDbNode(childName, childOrder, childOwner ? childOwner : owner));
}

StatusDbNode* StatusDbNode::insertChild(StatusDbNode&& node) {
  // The child is erased before the insert, so a name occurs at most once among siblings.
  eraseChild(node.name.c_str());
  auto at = children.begin();
  // The node goes after every sibling whose order is less than or equal to its own, so equal
  // orders keep insertion order. For example, inserting order 3 into [1, 3, 3, 5] places it before
  // 5.
  while (at != children.end() && at->order <= node.order)
    ++at;
  return &*children.insert(at, std::move(node));
}

// Null names compare as empty. Only the first match is returned.
StatusDbNode* StatusDbNode::findChild(const char* childName) {
  for (StatusDbNode& c : children)
    if (strcmp(c.name.c_str() ? c.name.c_str() : "", orEmpty(childName)) == 0) return &c;
  return nullptr;
}

bool StatusDbNode::eraseChild(const char* childName) {
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (strcmp(orEmpty(it->name.c_str()), orEmpty(childName)) == 0) {
      children.erase(it);
      return true;
    }
  }
  return false;
}

StatusDbNode* StatusDbNode::findByPath(const char* path) {
  StatusDbNode* node = this;
  const char* p = path ? path : "";
  // An empty or null path returns this node, and a missing segment returns null. An empty segment,
  // as in "a//b", looks up a child with an empty name.
  while (*p && node) {
    const char* slash = strchr(p, '/');
    const size_t len = slash ? size_t(slash - p) : strlen(p);
    node = node->findChild(plat::String(p, static_cast<int>(len)).c_str());
    p += len;
    if (*p == '/') ++p;
  }
  return node;
}

const char* StatusDbNode::getData(const char* key) const {
  auto it = data.find(plat::String(key));
  // Null when the key is absent; the pointer points into the stored value.
  return it == data.end() ? nullptr : it->second.c_str();
}

void StatusDbNode::setData(const char* key, const char* value) {
  data[plat::String(key)] = plat::String(value);
}

void StatusDbNode::setText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  plat::DString text;
  text.appendFmtV(fmt, ap);
  va_end(ap);
  // The formatted text is stored under the key "text", replacing any earlier value.
  setData("text", text.c_str());
}

// Encodes, depth first: the name as a short string, the order as a signed 32-bit value, a 16-bit
// count of key/value pairs, the pairs, a 16-bit child count and then each child. The assertions
// keep both counts within 16 bits.
void StatusDbNode::write(rdr::OutStream& os) const {
  PLAT_ASSERT(data.size() < 65536);
  PLAT_ASSERT(children.size() < 65536);
  os.writeShortString(name.c_str());
  os.writeS32(order);
  os.writeU16(static_cast<uint16_t>(data.size()));
  for (const auto& [key, value] : data) {
    os.writeShortString(key.c_str());
    os.writeString(value.c_str(), kMaxValueLength);
  }
  os.writeU16(static_cast<uint16_t>(children.size()));
  for (const StatusDbNode& c : children)
    c.write(os);
}

void StatusDbNode::read(rdr::InStream& is, StatusEventOwner* nodeOwner) {
  readLevel(is, nodeOwner, 0);
}

void StatusDbNode::readLevel(rdr::InStream& is, StatusEventOwner* nodeOwner, int depth) {
  if (depth > kMaxReadDepth) throw plat::Exception("StatusDbNode: nesting too deep");
  name = is.readShortString();
  order = is.readS32();
  owner = nodeOwner;
  // Existing data and children are dropped before reading, and every node read gets the same
  // owner.
  data.clear();
  children.clear();
  const int nData = is.readU16();
  for (int i = 0; i < nData; ++i) {
    plat::String key = is.readShortString();
    data[std::move(key)] = is.readString(kMaxValueLength);
  }
  const int nChildren = is.readU16();
  for (int i = 0; i < nChildren; ++i) {
    children.emplace_back();
    children.back().readLevel(is, nodeOwner, depth + 1);
  }
}

// --- StatusDb ---------------------------------------------------------------------------------

StatusDb::NodeRef::NodeRef(NodeRef&& other) noexcept
    : db_(other.db_), node_(other.node_), parentPath_(std::move(other.parentPath_)) {
  // Nulling the moved-from node keeps its destructor from sending or committing.
  other.node_ = nullptr;
}

StatusDb::NodeRef::~NodeRef() {
  if (!node_) return;
  // Edits through the reference reach the writer, and listeners, only when it is destroyed.
  if (db_->writer_) db_->writer_->set(db_, parentPath_.c_str(), *node_);
  // A node without an owner always commits; an owned node commits only when its owner has
  // autoCommit set.
  if (!node_->owner || node_->owner->autoCommit) db_->commit();
}

// The root takes the database's name, order 1 and no owner.
StatusDb::StatusDb(const char* name) : root_(name, 1, nullptr) {}

StatusDb::NodeRef StatusDb::createNode(const char* path, int order, StatusEventOwner* owner,
                                       bool replace) {
  // The path is split at its last slash: "a/b/c" looks up parent "a/b" and creates leaf "c".
  // Without a slash the parent is the root and the parent path stays unset.
  const char* p = path ? path : "";
  const char* slash = strrchr(p, '/');
  plat::String parentPath;
  StatusDbNode* parent = &root_;
  const char* leaf = p;
  if (slash) {
    parentPath = plat::String(p, static_cast<int>(slash - p));
    parent = root_.findByPath(parentPath.c_str());
    leaf = slash + 1;
  }
  // Parents are never created on the fly; a missing parent throws.
  if (!parent) throw plat::Exception("StatusDb %s: no parent for %s", name(), p);
  StatusDbNode* node = parent->getOrCreateChild(leaf, order, owner, replace);
  return NodeRef(this, node, std::move(parentPath));
}

void StatusDb::remove(const char* path, StatusEventOwner* owner) {
  // With a path, only the first child named by its leaf is considered. A missing parent returns at
  // once, before any commit.
  if (path && *path) {
    const char* slash = strrchr(path, '/');
    StatusDbNode* parent = &root_;
    const char* leaf = path;
    if (slash) {
      parent = root_.findByPath(plat::String(path, static_cast<int>(slash - path)).c_str());
      leaf = slash + 1;
      if (!parent) return;
    }
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
      if (strcmp(orEmpty(it->name.c_str()), leaf) == 0) {
        removeOwned(parent->children, it, plat::String(path), owner);
        break;
      }
    }
  } else {
    for (auto it = root_.children.begin(); it != root_.children.end();) {
      // next is taken before removeOwned, which may erase the node at it.
      auto next = std::next(it);
      removeOwned(root_.children, it, it->name, owner);
      it = next;
    }
  }
  // The commit follows the same owner rule as NodeRef's destructor.
  if (!owner || owner->autoCommit) commit();
}

void StatusDb::removeOwned(std::list<StatusDbNode>& siblings,
                           std::list<StatusDbNode>::iterator node, const plat::String& path,
                           StatusEventOwner* owner) {
  // A node is removed whole when its owner matches; a null owner matches only nodes that have no
  // owner. Otherwise the search goes down into its children, building each child's path with
  // joinPath.
  if (node->owner == owner) {
    if (writer_) writer_->remove(this, path.c_str(), owner);
    siblings.erase(node);
    return;
  }
  for (auto it = node->children.begin(); it != node->children.end();) {
    auto next = std::next(it);
    removeOwned(node->children, it, joinPath(path.c_str(), orEmpty(it->name.c_str())), owner);
    it = next;
  }
}

void StatusDb::setBatch(bool flag) {
  // Setting the current state again does nothing.
  if (flag == batching_) return;
  batching_ = flag;
  // batching_ is cleared first, so ending a batch commits, and the writer hears the batch end
  // after that commit.
  if (!flag) commit();
  if (writer_) writer_->batch(this, flag);
}

void StatusDb::commit() {
  // While batching, neither the writer nor any listener hears of a commit.
  if (batching_) return;
  if (writer_) writer_->commit(this);
  // The listener set is copied, so a listener may add or remove listeners during the callback.
  const std::set<Listener*> listeners = listeners_;
  for (Listener* l : listeners)
    l->statusChanged(this);
}

void StatusDb::resendAll() {
  // The writer's batch start is sent only if no batch was open, yet afterwards batching is always
  // off, even when it was on before.
  if (!batching_) {
    batching_ = true;
    if (writer_) writer_->batch(this, true);
  }
  if (writer_)
    for (const StatusDbNode& node : root_.children)
      writer_->set(this, "", node);
  batching_ = false;
  commit();
  if (writer_) writer_->batch(this, false);
}

void StatusDb::addRemoveListener(Listener* listener, bool add) {
  // A set, so adding the same listener twice keeps a single entry.
  if (add)
    listeners_.insert(listener);
  else
    listeners_.erase(listener);
}

// --- StatusEvent ------------------------------------------------------------------------------

std::unique_ptr<StatusEvent> StatusEvent::fromNode(const StatusDbNode& node) {
  // Title, description and solution come from the data keys of the same names, and severity comes
  // from the node's order. Recovery is read only when the "recovery" key exists; a missing
  // "recFlags" reads as 0.
  auto e = std::make_unique<StatusEvent>();
  e->name = node.name;
  e->title = plat::String(node.getData("title"));
  e->description = plat::String(node.getData("description"));
  e->solution = plat::String(node.getData("solution"));
  const int sev = node.order;
  PLAT_ASSERT_MSG(isValidSeverity(sev), "Out of range severity value %d", sev);
  e->severity = sev;
  if (const char* rec = node.getData("recovery")) {
    const int flags = parseInt(node.getData("recFlags"));
    const int value = parseInt(rec);
    PLAT_ASSERT_MSG(isValidRecovery(value), "Out of range recovery value %d", value);
    e->setRecovery(value, node.getData("resolver"), flags);
  }
  return e;
}

const char* StatusEvent::severityName(int sev) {
  switch (sev) {
    case kInfo:
      return "Info";
    case kWarning:
      return "Warning";
    case kError:
      return "Error";
    // Any value other than the three known ones yields "Invalid".
    default:
      return "Invalid";
  }
}

void StatusEvent::setRecovery(int rec, const char* res, int flags) {
  recovery = rec;
  // The resolver is assigned only when the new text differs from the stored one.
  if (!(res && resolver.c_str() && strcmp(res, resolver.c_str()) == 0))
    resolver = plat::String(res);
  recFlags = flags;
  // The fields are assigned before this check, so an event that throws here already holds the new
  // values.
  if ((rec == 1 || rec == 2) && (!res || !*res))
    throw plat::AssertionFail("!strIsEmpty(resolver)", __FILE__, __LINE__);
  // Recovery 3 always adds flag 2, and adds flag 1 in service mode; flags 0 in service mode become
  // 3.
  if (rec == 3) {
    recFlags |= 2;
    if (mode() == kModeService) recFlags |= 1;
  }
}

// --- StatusEventDb ----------------------------------------------------------------------------

StatusEventDb::Resolver::Resolver(const char* name, StatusEventDb* db) : name_(name), db_(db) {
  // A later resolver with the same name replaces the earlier one, and the destructor erases the
  // entry only while it still points at itself.
  db_->resolvers_[name_] = this;
}

StatusEventDb::Resolver::~Resolver() {
  auto it = db_->resolvers_.find(name_);
  if (it != db_->resolvers_.end() && it->second == this) db_->resolvers_.erase(it);
}

std::unique_ptr<StatusEvent> StatusEventDb::getEvent(const char* name) {
  StatusDbNode* node = findNode(name);
  // Gives null when no node matches or the lookup yields the root itself.
  if (!node || node == &root()) return nullptr;
  return StatusEvent::fromNode(*node);
}

std::vector<std::unique_ptr<StatusEvent>> StatusEventDb::getEvents() {
  std::vector<std::unique_ptr<StatusEvent>> out;
  for (const StatusDbNode& node : root().children)
    out.push_back(StatusEvent::fromNode(node));
  return out;
}

// Only top-level nodes count. With orders [1, 2, 2] the result is 2 and the count is 2; an empty
// database gives 0 and a count of 0.
int StatusEventDb::getWorstSeverity(int* count) {
  int worst = 0, n = 0;
  for (const StatusDbNode& node : root().children) {
    if (n == 0 || node.order > worst) {
      worst = node.order;
      n = 1;
    } else if (node.order == worst) {
      ++n;
    }
  }
  if (count) *count = n;
  return worst;
}

bool StatusEventDb::hasResolver(const char* name) const {
  return resolvers_.contains(plat::String(name));
}

void StatusEventDb::resolve(const StatusEvent& event) {
  auto it = resolvers_.find(event.resolver);
  // An event whose resolver is not registered is left alone.
  if (it != resolvers_.end()) it->second->resolve(event.name.c_str());
}

// --- StatusEventOwner -------------------------------------------------------------------------

void StatusEventOwner::publish(const StatusEvent& event) {
  // replace is set, so republishing an event replaces the earlier node whole. The node is sent,
  // and committed per the owner's autoCommit, when ref goes out of scope at the end of this
  // function.
  StatusDb::NodeRef ref = db->createNode(event.name.c_str(), event.severity, this, true);
  ref->setData("title", event.title.c_str());
  ref->setData("description", event.description.c_str());
  ref->setData("solution", event.solution.c_str());
  // Recovery and flags are stored as decimal text, which fromNode parses back with parseInt.
  ref->setData("recovery", plat::strFormat("%d", event.recovery).c_str());
  ref->setData("recFlags", plat::strFormat("%d", event.recFlags).c_str());
  // A null resolver writes no "resolver" key, so fromNode reads it back as null.
  if (!event.resolver.isNull()) ref->setData("resolver", event.resolver.c_str());
}

// --- StatusDbWriter ---------------------------------------------------------------------------

StatusDbWriter::StatusDbWriter(const char* dbName, io::MsgIpc* channel)
    : channel_(channel), msgName_(plat::strFormat("StatusDb%s", dbName)) {}

void StatusDbWriter::set(StatusDb* db, const char* parentPath, const StatusDbNode& node) {
  // Every message opens with a one-byte kind, and its name is "StatusDb" followed by the database
  // name.
  rdr::FramedOutStream& os = channel_->writeMsg(msgName_.c_str());
  os.writeU8(kSet);
  os.writeShortString(parentPath ? parentPath : "");
  node.write(os);
  // endMsg is passed true only when the database is not batching.
  os.endMsg(!db->batching());
}

void StatusDbWriter::remove(StatusDb* db, const char* path, StatusEventOwner*) {
  rdr::FramedOutStream& os = channel_->writeMsg(msgName_.c_str());
  os.writeU8(kRemove);
  os.writeShortString(path ? path : "");
  os.endMsg(!db->batching());
}

void StatusDbWriter::commit(StatusDb*) {
  rdr::FramedOutStream& os = channel_->writeMsg(msgName_.c_str());
  os.writeU8(kCommit);
  // A commit always passes true to endMsg.
  os.endMsg(true);
}

void StatusDbWriter::batch(StatusDb*, bool begin) {
  rdr::FramedOutStream& os = channel_->writeMsg(msgName_.c_str());
  os.writeU8(kBatch);
  os.writeU8(begin ? 1 : 0);
  // The batch start passes false to endMsg and the batch end passes true.
  os.endMsg(!begin);
}

}  // namespace score
