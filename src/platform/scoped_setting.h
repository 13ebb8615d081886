#pragma once
// A process-wide setting (a hook, a sink, a window's dialogs, a flag of the run)
// that only an owner can change. While owners live, the newest one's value holds;
// an owner's destructor takes its value away again, so the setting goes back to
// what was there before. Nothing set by a scope that has ended stays behind,
// pointing at what that scope destroyed; and an owner that ends before a newer
// one (a window closed after another opened) takes only its own value away.
//
// Each setting is a tag type naming its Value and, where "no owner" is not a
// value-initialised Value, its Default():
//   struct ProgressSinkSetting { using Value = ProgressBar*; };
//   using ScopedProgressSink = ScopedSetting<ProgressSinkSetting>;
//   const ScopedProgressSink sink(&bar);        // set while `sink` lives
//   ScopedProgressSink::Current()               // a copy of what holds now
// The settings are read and changed on the run's own thread only.
#include <algorithm>
#include <utility>
#include <vector>

namespace vt {

template <typename Tag> class ScopedSetting {
  public:
    using Value = typename Tag::Value;

    explicit ScopedSetting(Value value) { Owners().emplace_back(this, std::move(value)); }
    ~ScopedSetting() {
        auto& owners = Owners();
        owners.erase(std::find_if(owners.begin(), owners.end(),
                                  [this](const auto& owner) { return owner.first == this; }));
    }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

    // A copy: an owner set while the caller still uses the value (a hook that
    // sets another) cannot pull it from under the caller.
    static Value Current() {
        const auto& owners = Owners();
        return owners.empty() ? DefaultOf<Tag>(0) : owners.back().second;
    }

  private:
    using Owner = std::pair<const ScopedSetting*, Value>;
    // Function-local: constructed before the first owner (also one of static
    // storage, as the carried payloads' registrar) and so destroyed after it.
    static std::vector<Owner>& Owners() {
        static std::vector<Owner> owners;
        return owners;
    }
    template <typename T> static auto DefaultOf(int) -> decltype(T::Default()) {
        return T::Default();
    }
    template <typename T> static Value DefaultOf(long) { return Value{}; }
};

} // namespace vt
