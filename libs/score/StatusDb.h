// Status databases: trees of named nodes (an order number and a map of texts each), addressed
// by "/"-separated paths. Every change goes to the database's writer as it happens; a batch
// groups changes and a commit marks a consistent state. The "Event" database holds status
// events (issues) as its top-level nodes, published and withdrawn by their owners.
// Main thread only.

#pragma once

#include <plat/NonCopyable.h>
#include <plat/String.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace io {
class MsgIpc;
}
namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace score {

class StatusDb;
class StatusEventOwner;

// Texts compare byte-wise, null first.
struct StatusTextLess {
  bool operator()(const plat::String& a, const plat::String& b) const;
};

class StatusDbNode {
 public:
  // Values longer than this are cut by the writer and refused by the reader.
  static constexpr int kMaxValueLength = 10000;

  StatusDbNode() = default;
  StatusDbNode(const char* name, int order, StatusEventOwner* owner)
      : name(name), order(order), owner(owner) {}

  // Without replace an existing child of that name is returned as it is; otherwise a new node
  // (owner: the given one, else this node's) takes the place of any child of that name.
  StatusDbNode* getOrCreateChild(const char* name, int order, StatusEventOwner* owner,
                                 bool replace);
  // Takes over node's contents, replacing a child of the same name.
  StatusDbNode* insertChild(StatusDbNode&& node);
  StatusDbNode* findChild(const char* name);
  // Empty path: this node; a missing component: null.
  StatusDbNode* findByPath(const char* path);
  // Erases the child of that name; false when there is none.
  bool eraseChild(const char* name);

  const char* getData(const char* key) const;
  void setData(const char* key, const char* value);
  void setText(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  void write(rdr::OutStream& os) const;
  // Every node read gets owner. Throws on a value over kMaxValueLength or nesting too deep.
  void read(rdr::InStream& is, StatusEventOwner* owner);

  plat::String name;
  int order = 0;
  StatusEventOwner* owner = nullptr;
  std::map<plat::String, plat::String, StatusTextLess> data;
  // Sorted by order; among equal orders the older first.
  std::list<StatusDbNode> children;

 private:
  void readLevel(rdr::InStream& is, StatusEventOwner* owner, int depth);
};

class StatusDb : public plat::NonCopyable {
 public:
  class Listener {
   public:
    virtual void statusChanged(StatusDb* db) = 0;

   protected:
    virtual ~Listener() = default;
  };

  class Writer {
   public:
    virtual ~Writer() = default;
    // parentPath empty or null: the root.
    virtual void set(StatusDb* db, const char* parentPath, const StatusDbNode& node) = 0;
    virtual void remove(StatusDb* db, const char* path, StatusEventOwner* owner) = 0;
    virtual void commit(StatusDb* db) = 0;
    virtual void batch(StatusDb* db, bool begin) = 0;
  };

  // Publishes its node (set, then a commit unless the owner turned auto-commit off) when it
  // goes.
  class NodeRef {
   public:
    NodeRef(StatusDb* db, StatusDbNode* node, plat::String parentPath)
        : db_(db), node_(node), parentPath_(std::move(parentPath)) {}
    NodeRef(NodeRef&& other) noexcept;
    NodeRef& operator=(NodeRef&&) = delete;
    ~NodeRef();

    StatusDbNode* operator->() const { return node_; }
    StatusDbNode& operator*() const { return *node_; }
    StatusDbNode* get() const { return node_; }

   private:
    StatusDb* db_;
    StatusDbNode* node_;
    plat::String parentPath_;
  };

  explicit StatusDb(const char* name);
  virtual ~StatusDb() = default;

  // The parent (the path up to its last "/") must exist: plat::Exception otherwise.
  NodeRef createNode(const char* path, int order, StatusEventOwner* owner, bool replace);
  StatusDbNode* findNode(const char* path) { return root_.findByPath(path ? path : ""); }
  // Removes the owner's nodes at and below path (empty: the whole tree), then commits unless
  // the owner turned auto-commit off.
  void remove(const char* path, StatusEventOwner* owner);
  void setBatch(bool flag);
  void commit();
  // Everything again, as one batch (for a user interface that connected).
  void resendAll();
  void addRemoveListener(Listener* listener, bool add);

  void setWriter(Writer* writer) { writer_ = writer; }
  Writer* writer() const { return writer_; }
  const char* name() const { return root_.name.c_str(); }
  bool batching() const { return batching_; }
  const StatusDbNode& root() const { return root_; }

 private:
  void removeOwned(std::list<StatusDbNode>& siblings, std::list<StatusDbNode>::iterator node,
                   const plat::String& path, StatusEventOwner* owner);

  Writer* writer_ = nullptr;
  std::set<Listener*> listeners_;
  bool batching_ = false;
  StatusDbNode root_;
};

struct StatusEvent {
  enum Severity : int { kInfo = 0, kWarning = 1, kError = 2 };

  // From the node; an invalid severity or recovery is fatal.
  static std::unique_ptr<StatusEvent> fromNode(const StatusDbNode& node);
  static bool isValidSeverity(int severity) { return severity >= 0 && severity <= 2; }
  static bool isValidRecovery(int recovery) { return recovery >= 0 && recovery <= 5; }
  static const char* severityName(int severity);

  // Recovery 1 and 2 need a resolver (plat::AssertionFail thrown otherwise); 3 adds flag 2, and
  // 1 in service mode.
  void setRecovery(int recovery, const char* resolver, int recFlags);

  plat::String name;
  plat::String title;
  plat::String description;
  plat::String solution;
  int severity = kInfo;
  int recovery = 0;
  plat::String resolver;
  int recFlags = 0;
};

class StatusEventDb : public StatusDb {
 public:
  class Resolver {
   public:
    // Enters itself under name, replacing an earlier entry of that name.
    Resolver(const char* name, StatusEventDb* db);
    virtual ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    virtual void resolve(const char* eventName) = 0;

   private:
    plat::String name_;
    StatusEventDb* db_;
  };

  StatusEventDb() : StatusDb("Event") {}

  std::unique_ptr<StatusEvent> getEvent(const char* name);
  std::vector<std::unique_ptr<StatusEvent>> getEvents();
  // The highest severity and how many events have it; 0 and 0 without events.
  int getWorstSeverity(int* count);
  bool hasResolver(const char* name) const;
  void resolve(const StatusEvent& event);

 private:
  friend class Resolver;
  std::map<plat::String, Resolver*, StatusTextLess> resolvers_;
};

// The handle through which an object publishes and withdraws its events.
class StatusEventOwner {
 public:
  StatusEventOwner(StatusDb* db, bool autoCommit) : db(db), autoCommit(autoCommit) {}
  // Replaces an earlier event of the same name.
  void publish(const StatusEvent& event);
  // Every node of this owner.
  void withdraw() { db->remove(nullptr, this); }

  StatusDb* const db;
  bool autoCommit;
};

// Sends every change as a "StatusDb<name>" message on a channel.
class StatusDbWriter : public StatusDb::Writer {
 public:
  static constexpr unsigned char kSet = 0, kRemove = 1, kCommit = 2, kBatch = 3;

  StatusDbWriter(const char* dbName, io::MsgIpc* channel);

  void set(StatusDb* db, const char* parentPath, const StatusDbNode& node) override;
  void remove(StatusDb* db, const char* path, StatusEventOwner* owner) override;
  void commit(StatusDb* db) override;
  void batch(StatusDb* db, bool begin) override;

  const char* msgName() const { return msgName_.c_str(); }

 private:
  io::MsgIpc* channel_;
  plat::String msgName_;
};

}  // namespace score
