// The join of a support session by its code, as the session logic runs it over the directory
// service: the availability check, the join, then the connection credentials with the server
// credentials the join returned. For the command-line join and its tests.

#pragma once

#include <hostedremoteaccess/CapsRequest.h>
#include <hostedremoteaccess/CapsResponse.h>

#include <io/Endpoint.h>

#include <plat/DString.h>
#include <plat/Json.h>

#include <memory>
#include <string>

namespace hostedremoteaccess::test {

// Drives three directory requests in turn: availability, then join, then connection. Each
// completion builds and starts the next request, and any failure ends the chain with failureId
// set. The caller runs the event loop until finished() is true.
class CapsJoin : public CapsRequestCallback {
 public:
  // step holds one of these values, and stepName maps each to its text, so this enum and that
  // table must keep the same order.
  enum Step { kAvailability, kJoin, kConnection, kDone };

  // credentials_ is given this object, so it can read serverId and serverSecret_ once the join has
  // filled them in.
  CapsJoin(CapsClient* client, const std::string& code, const std::string& team)
      : client(client), code_(code), team_(team), credentials_(client, this) {}

  // An OPTIONS request on the test viewer path is the availability check. Its body is ignored, and
  // its completion moves on to the join.
  void start() {
    step = kAvailability;
    request_ = std::make_unique<CapsRequest>(client, kServiceDirectory,
                                             "/directory/1.0/viewers/test", this, "OPTIONS");
    request_->start();
  }

  // A failure leaves step at the step that failed, so stepName(step) names where the join stopped.
  bool finished() const { return step == kDone || !failureId.empty(); }
  // Takes only Step values, 0 to 3, as indexes into kNames.
  static const char* stepName(int step) {
    static const char* const kNames[] = {"availability", "join", "connection", "done"};
    return kNames[step];
  }

  CapsClient* client;
  int step = kAvailability;
  // failureCodes joins the failing response's error codes with commas, in set order, e.g.
  // "Other,WrongTeam".
  std::string failureId, failureMessage, failureCodes;
  std::string principal, serverId, sessionPath, teamId, creatorName;
  std::string hostPrincipal, hostToken, hostPassword;
  // Counts requestRetrying calls over all three requests together.
  int retries = 0;

 private:
  // The server credentials the join gave, for the connection request.
  struct ServerCredentials : CapsCredProvider {
    ServerCredentials(CapsClient* client, CapsJoin* join) : CapsCredProvider(client), join(join) {}
    bool getUserPassword(const char** user, const char** password) override {
      // Without a serverId from the join there is nothing to send, so no credentials are given.
      if (join->serverId.empty()) return false;
      *user = join->serverId.c_str();
      *password = join->serverSecret_.c_str();
      return true;
    }
    CapsJoin* join;
  };

  // An absent member gives an empty string; a present member is read as text.
  static std::string text(plat::JsonObject& o, const char* name) {
    plat::JsonPtr v = o.getOptional(name);
    return v ? std::string(v->asString()->c_str()) : std::string();
  }

  void requestComplete(CapsRequest* request, plat::SharedArray<> body,
                       const char* contentType) override {
    try {
      // The join path percent-encodes code and team so each stays one path or query part, e.g.
      // code 123456789 with team TeamA gives /directory/1.0/viewers/123456789?teamId=TeamA.
      if (step == kAvailability) {
        step = kJoin;
        plat::DString path;
        path.appendFmt("/directory/1.0/viewers/%s", io::percentEncode(code_.c_str(), true).c_str());
        if (!team_.empty())
          path.appendFmt("?teamId=%s", io::percentEncode(team_.c_str(), true).c_str());
        request_ =
            std::make_unique<CapsRequest>(client, kServiceDirectory, path.c_str(), this, "POST");
      } else if (step == kJoin) {
        plat::SharedPtr<plat::JsonObject> reply = parseJsonObject(body, contentType);
        principal = text(*reply, "principalName");
        serverId = text(*reply, "serverId");
        serverSecret_ = text(*reply, "serverSecret");
        teamId = text(*reply, "_teamId");
        creatorName = text(*reply, "_creatorName");
        // The session path comes from the Content-Location header, not from the body. It is read
        // before request_ is reassigned below, which releases this request.
        const char* location = request->responseHeader("Content-Location");
        if (!location) throw plat::Exception("No session location");
        sessionPath = location;
        step = kConnection;
        // The connection request authenticates through credentials_, with the server credentials
        // just read, not with the client's own.
        request_ =
            std::make_unique<CapsRequest>(&credentials_, kServiceDirectory,
                                          ("/" + sessionPath + "/connection").c_str(), this, true);
      } else {
        plat::SharedPtr<plat::JsonObject> reply = parseJsonObject(body, contentType);
        hostPrincipal = text(*reply, "principalName");
        hostToken = text(*reply, "principalToken");
        hostPassword = text(*reply, "principalPassword");
        // Last step: the request is dropped and the method returns before the start at the end.
        step = kDone;
        request_.reset();
        return;
      }
    } catch (plat::Exception& e) {
      // Any exception here, a bad body or a missing location, ends the join as a "JSON" failure.
      failureId = "JSON";
      failureMessage = e.str();
      request_.reset();
      return;
    }
    // Reached only after a new request_ was made for the join or connection step.
    request_->start();
  }

  void requestFailed(CapsRequest* request, const hosted::HostedException& error) override {
    failureId = error.errorId();
    failureMessage = error.str();
    // The codes come from the failed response's own body and content type, when that body is of
    // the "errors" form.
    for (const plat::String& c :
         errorCodes(request->responseBody(), request->responseHeader("Content-Type")))
      failureCodes += std::string(failureCodes.empty() ? "" : ",") + c.c_str();
    request_.reset();
  }

  void requestRetrying(int) override { ++retries; }

  std::string code_, team_, serverSecret_;
  ServerCredentials credentials_;
  std::unique_ptr<CapsRequest> request_;
};

}  // namespace hostedremoteaccess::test
