#pragma once
// The base of every member of a session record. A member keeps a plain
// reference to its record (the record owns it and outlives it) and takes part
// in the record's two passes: Initialize once after all members are made,
// Shutdown once when the session has finished.

namespace oxnetwork {

class OXSessionInformation;

class OXSessionInformationMember {
 public:
  explicit OXSessionInformationMember(OXSessionInformation& session) : m_session(session) {}
  OXSessionInformationMember(const OXSessionInformationMember&) = delete;
  OXSessionInformationMember& operator=(const OXSessionInformationMember&) = delete;
  virtual ~OXSessionInformationMember() = default;

  virtual void Initialize() {}
  virtual void Shutdown() {}

  OXSessionInformation& GetSession() const { return m_session; }

 private:
  OXSessionInformation& m_session;
};

}  // namespace oxnetwork
