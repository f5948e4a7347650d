/*
 * Explicitly instantiates both observable property templates for bool, int and std::wstring, so
 * their members are compiled here.
 */
#include "core/runtime/ObservableProperty.h"

namespace oxhelper {

template class ReadOnlyObservableProperty<bool>;
template class ReadOnlyObservableProperty<int>;
template class ReadOnlyObservableProperty<std::wstring>;
template class ObservableProperty<bool>;
template class ObservableProperty<int>;
template class ObservableProperty<std::wstring>;

}  // namespace oxhelper
