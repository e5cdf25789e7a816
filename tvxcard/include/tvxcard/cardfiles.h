#pragma once

#include <pcsc-cpp/apdu.h>

// Identifiers of the tachograph applications and their elementary files.
namespace tvxcard {

// DF Tachograph, the first-generation application.
inline pcsc_cpp::byte_vector const TACHO_AID{0xFF, 0x54, 0x41, 0x43, 0x48, 0x4F};
// DF Tachograph_G2, the second-generation application ("SMRDT"), beside DF Tachograph on
// second-generation cards.
inline pcsc_cpp::byte_vector const TACHO_G2_AID{0xFF, 0x53, 0x4D, 0x52, 0x44, 0x54};

namespace ef {
inline pcsc_cpp::byte_vector const ICC{0x00, 0x02};
inline pcsc_cpp::byte_vector const IC{0x00, 0x05};
inline pcsc_cpp::byte_vector const Application_Identification{0x05, 0x01};
inline pcsc_cpp::byte_vector const Card_Certificate{0xC1, 0x00};
inline pcsc_cpp::byte_vector const CA_Certificate{0xC1, 0x08};
inline pcsc_cpp::byte_vector const Identification{0x05, 0x20};
inline pcsc_cpp::byte_vector const Driving_Licence_Info{0x05, 0x21};
inline pcsc_cpp::byte_vector const Events_Data{0x05, 0x02};
inline pcsc_cpp::byte_vector const Faults_Data{0x05, 0x03};
inline pcsc_cpp::byte_vector const Driver_Activity_Data{0x05, 0x04};
inline pcsc_cpp::byte_vector const Vehicles_Used{0x05, 0x05};
inline pcsc_cpp::byte_vector const Places{0x05, 0x06};
inline pcsc_cpp::byte_vector const Current_Usage{0x05, 0x07};
inline pcsc_cpp::byte_vector const Control_Activity_Data{0x05, 0x08};
inline pcsc_cpp::byte_vector const Specific_Conditions{0x05, 0x22};
inline pcsc_cpp::byte_vector const Card_Download{0x05, 0x0E};

// Only in DF Tachograph_G2 (the identifiers above exist there too, with second-generation
// contents; C100 is the card's authentication certificate there and is not downloaded).
inline pcsc_cpp::byte_vector const Application_Identification_V2{0x05, 0x25};
inline pcsc_cpp::byte_vector const CardSignCertificate{0xC1, 0x01};
inline pcsc_cpp::byte_vector const Link_Certificate{0xC1, 0x09};
inline pcsc_cpp::byte_vector const VehicleUnits_Used{0x05, 0x23};
inline pcsc_cpp::byte_vector const GNSS_Places{0x05, 0x24};
inline pcsc_cpp::byte_vector const Places_Authentication{0x05, 0x26};
inline pcsc_cpp::byte_vector const GNSS_Places_Authentication{0x05, 0x27};
inline pcsc_cpp::byte_vector const Border_Crossings{0x05, 0x28};
inline pcsc_cpp::byte_vector const Load_Unload_Operations{0x05, 0x29};
inline pcsc_cpp::byte_vector const Load_Type_Entries{0x05, 0x30};
} // namespace ef

namespace eflen {
inline constexpr unsigned long ICC = 25;
inline constexpr unsigned long IC = 8;
inline constexpr unsigned long Application_Identification = 10;
inline constexpr unsigned long Card_Certificate = 194;
inline constexpr unsigned long CA_Certificate = 194;
inline constexpr unsigned long Identification = 143;
inline constexpr unsigned long Driving_Licence_Info = 53;
inline constexpr unsigned long Current_Usage = 19;
inline constexpr unsigned long Control_Activity_Data = 46;
inline constexpr unsigned long Specific_Conditions = 280;
inline constexpr unsigned long Card_Download = 4;
// DF Tachograph_G2: EF Application_Identification is longer there.
inline constexpr unsigned long Application_Identification_G2 = 17;
} // namespace eflen

} // namespace tvxcard
