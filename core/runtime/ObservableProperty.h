#pragma once
// A single typed value with a change signal that reports (old, new).
//
// The value itself has no lock: keep an ObservableProperty on one thread or
// serialise access to it. Its signal has its own mutex, and slots run
// synchronously on the thread that sets or connects.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <memory>
#include <string>
#include <utility>

namespace oxhelper {

// The mode of the connect operations of properties: ConnectAndTrigger calls
// the new slot (or, for the property handler, the whole signal) at once.
enum ConnectMode : int {
  ConnectOnly = 0,
  ConnectAndTrigger = 1,
};

template <typename T>
class ReadOnlyObservableProperty {
 public:
  using Signal = boost::signals2::signal<void(const T& oldValue, const T& newValue)>;
  using Slot = typename Signal::slot_type;

  ReadOnlyObservableProperty(const ReadOnlyObservableProperty&) = delete;
  ReadOnlyObservableProperty& operator=(const ReadOnlyObservableProperty&) = delete;
  virtual ~ReadOnlyObservableProperty() = default;

  // Connects the slot at the back of the signal. With ConnectAndTrigger the new
  // slot alone is called once, right away, with (value, value).
  virtual boost::signals2::connection Connect(const Slot& slot, int mode = ConnectOnly) const {
    boost::signals2::connection connection = m_signal->connect(slot, boost::signals2::at_back);
    if (mode == ConnectAndTrigger) slot(m_value, m_value);
    return connection;
  }

  virtual const T& Get() const { return m_value; }

 protected:
  explicit ReadOnlyObservableProperty(T initial) : m_value(std::move(initial)), m_signal(std::make_unique<Signal>()) {}

  // Stores the new value and fires (old, new), also when the two are equal.
  void Assign(T newValue) {
    T oldValue = std::exchange(m_value, std::move(newValue));
    const T current = m_value;  // slots that set again do not change what the others see
    (*m_signal)(oldValue, current);
  }

 private:
  T m_value;
  std::unique_ptr<Signal> m_signal;
};

template <typename T>
class ObservableProperty : public ReadOnlyObservableProperty<T> {
 public:
  explicit ObservableProperty(T initial = T()) : ReadOnlyObservableProperty<T>(std::move(initial)) {}
  ~ObservableProperty() override = default;

  virtual void Set(const T& value) { this->Assign(value); }
  virtual void Set(T&& value) { this->Assign(std::move(value)); }
};

extern template class ReadOnlyObservableProperty<bool>;
extern template class ReadOnlyObservableProperty<int>;
extern template class ReadOnlyObservableProperty<std::wstring>;
extern template class ObservableProperty<bool>;
extern template class ObservableProperty<int>;
extern template class ObservableProperty<std::wstring>;

}  // namespace oxhelper
