// Which volume of a multi-volume archive is open, or wanted. A single-file archive is
// volume 0.
#pragma once

#include <cstdint>

namespace vorlune {

class TVZVolumeNumberInfo {
public:
  enum TKind { First, Last, Numbered, Unset };

  TKind Kind = Unset;
  std::int32_t Number = -1;     // zero-based
  std::int32_t LastNumber = -1; // -1 while the last volume is not known

  bool IsFirst() const { return Number == 0; }
  bool IsLast() const { return LastNumber == -1 ? Kind == Last : Number == LastNumber; }
  void SetFirst() {
    Number = 0;
    Kind = First;
  }
  void SetLast() {
    Number = LastNumber;
    Kind = Last;
  }
  void SetNumber(std::int32_t number) {
    Kind = Numbered;
    Number = number;
  }
  void Reset() {
    Kind = Unset;
    Number = -1;
    LastNumber = -1;
  }
  bool SameVolume(const TVZVolumeNumberInfo& other) const {
    if (IsLast())
      return other.IsLast();
    if (IsFirst())
      return other.IsFirst();
    if (Number < 0)
      return Kind == other.Kind;
    return Number == other.Number;
  }
};

} // namespace vorlune
