#pragma once

// The 296-byte block shared between the client and one compute slave. Both
// executables are built from this header; every offset and width is wire format.

#include <cstddef>
#include <cstdint>

namespace velmorant {

constexpr std::uint32_t CHANNEL_VERSION = 0x00010400;

constexpr std::uint32_t CMD_BEGINCOMP = 1;
constexpr std::uint32_t CMD_STOPCOMP = 2;

constexpr std::uint32_t MSG_REFRESH = 0x101;
constexpr std::uint32_t MSG_SAVE = 0x102;
constexpr std::uint32_t MSG_FINISH = 0x103;
constexpr std::uint32_t MSG_ERROR = 0x104;

constexpr int EXIT_PROCESSDOWN = 101;
constexpr int EXIT_VERMISMATCH = 102;

struct WorkUnitValues {
  std::int64_t Param;
  std::int64_t From;
  std::int64_t Current;
  std::int64_t To;
  std::int64_t Opn;
  std::int64_t CpuTime;
  std::int64_t High;
  std::int64_t Mid;
  std::int64_t Low;
};

struct ProgressBlock {
  std::int64_t Current;
  std::int64_t Opn;
  std::int64_t CpuTime;
  std::int64_t High;
  std::int64_t Mid;
  std::int64_t Low;
};

struct SlaveCommand {
  std::uint32_t code;
  std::uint8_t padding0[4];
  WorkUnitValues values;
  std::uint8_t reserved;  // never written by the client
  std::uint8_t sync;      // 1 for each command the page issues itself
  std::uint8_t padding1[2];
  std::int32_t result;  // written by the slave before EV_commanddone; 0 = success
};

struct SlaveMessage {
  std::uint32_t code;
  std::uint8_t padding0[4];
  ProgressBlock progress;
  ProgressBlock checkpoint;
  ProgressBlock final;
  std::int32_t errorCode;
  std::uint8_t reserved0[4];
  std::uint8_t ackAfter;  // 0: acknowledge on copy; otherwise after handling
  std::uint8_t reserved1[7];
};

// Handles are file descriptors (eventfd, pidfd) stored in the 32-bit fields.
struct SlaveChannel {
  std::int32_t EV_command;
  std::int32_t EV_commanddone;
  std::int32_t EV_message;
  std::int32_t EV_messagedone;
  std::int32_t EV_ready;
  std::int32_t clientProcess;  // pidfd of the client
  std::uint32_t version;
  std::uint32_t reserved0;
  SlaveCommand command;
  SlaveMessage message;
  std::int32_t processorIndex;
  std::uint32_t reserved1;
};

static_assert(sizeof(WorkUnitValues) == 72);
static_assert(sizeof(ProgressBlock) == 48);
static_assert(sizeof(SlaveCommand) == 88);
static_assert(offsetof(SlaveCommand, values) == 0x08);
static_assert(offsetof(SlaveCommand, reserved) == 0x50);
static_assert(offsetof(SlaveCommand, sync) == 0x51);
static_assert(offsetof(SlaveCommand, result) == 0x54);
static_assert(sizeof(SlaveMessage) == 168);
static_assert(offsetof(SlaveMessage, progress) == 0x08);
static_assert(offsetof(SlaveMessage, checkpoint) == 0x38);
static_assert(offsetof(SlaveMessage, final) == 0x68);
static_assert(offsetof(SlaveMessage, errorCode) == 0x98);
static_assert(offsetof(SlaveMessage, ackAfter) == 0xA0);
static_assert(sizeof(SlaveChannel) == 296);
static_assert(offsetof(SlaveChannel, EV_command) == 0x000);
static_assert(offsetof(SlaveChannel, EV_commanddone) == 0x004);
static_assert(offsetof(SlaveChannel, EV_message) == 0x008);
static_assert(offsetof(SlaveChannel, EV_messagedone) == 0x00C);
static_assert(offsetof(SlaveChannel, EV_ready) == 0x010);
static_assert(offsetof(SlaveChannel, clientProcess) == 0x014);
static_assert(offsetof(SlaveChannel, version) == 0x018);
static_assert(offsetof(SlaveChannel, reserved0) == 0x01C);
static_assert(offsetof(SlaveChannel, command) == 0x020);
static_assert(offsetof(SlaveChannel, message) == 0x078);
static_assert(offsetof(SlaveChannel, processorIndex) == 0x120);
static_assert(offsetof(SlaveChannel, reserved1) == 0x124);

}  // namespace velmorant
