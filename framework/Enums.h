// The enumerations of the driver's type library TorvaneOrx4nLib 1.3.
//
// Each is a 32-bit signed integer type; the values are the numbers that cross
// the COM boundary and the IVI-C functions, in declaration order. The SCPI
// keywords that stand for them live in the keyword tables (EnumTables.h).
// This header needs nothing but <cstdint>, so every layer above can use it.
#pragma once

#include <cstdint>

// Range of a level setting.
enum TorvaneOrx4nRangeTypeEnum : int32_t {
  TorvaneOrx4nRangeTypeLow = 0,
  TorvaneOrx4nRangeTypeMedium = 1,
  TorvaneOrx4nRangeTypeHigh = 2,
};

// What a protection does when it trips.
enum TorvaneOrx4nProtectionEnum : int32_t {
  TorvaneOrx4nProtectionLimit = 0,
  TorvaneOrx4nProtectionTrip = 1,
};

// Operation mode of an input. Declared in this order (ARB before CCCV); 0 is
// no value of the enumeration.
enum TorvaneOrx4nFunctionEnum : int32_t {
  TorvaneOrx4nFunctionModeCC = 1,
  TorvaneOrx4nFunctionModeCR = 2,
  TorvaneOrx4nFunctionModeCV = 3,
  TorvaneOrx4nFunctionModeCP = 4,
  TorvaneOrx4nFunctionModeARB = 7,
  TorvaneOrx4nFunctionModeCCCV = 5,
  TorvaneOrx4nFunctionModeCRCV = 6,
};

// Quantity of Measure, Read and Fetch.
enum TorvaneOrx4nMeasurementEnum : int32_t {
  TorvaneOrx4nMeasurementCurrent = 0,
  TorvaneOrx4nMeasurementVoltage = 1,
  TorvaneOrx4nMeasurementPower = 2,
  TorvaneOrx4nMeasurementTime = 3,
  TorvaneOrx4nMeasurementCapacity = 4,
  TorvaneOrx4nMeasurementEnergy = 5,
};

// Item asked by QueryState.
enum TorvaneOrx4nInputStateEnum : int32_t {
  TorvaneOrx4nInputStateUnregulated = 0,
  TorvaneOrx4nInputStateConstantCurrent = 1,
  TorvaneOrx4nInputStateConstantResistance = 2,
  TorvaneOrx4nInputStateConstantVoltage = 3,
  TorvaneOrx4nInputStateConstantPower = 4,
  TorvaneOrx4nInputStateOverCurrent = 5,
  TorvaneOrx4nInputStateOverVoltage = 6,
  TorvaneOrx4nInputStateUnderVoltage = 7,
  TorvaneOrx4nInputStateOverPower = 8,
  TorvaneOrx4nInputStateOverTemperature = 9,
  TorvaneOrx4nInputStateReverseVoltage = 10,
};

// Program state; 0 is no value of the enumeration.
enum TorvaneOrx4nExecutionStateEnum : int32_t {
  TorvaneOrx4nExecutionStateRun = 1,
  TorvaneOrx4nExecutionStateStop = 2,
  TorvaneOrx4nExecutionStatePause = 3,
};

// Trigger source of program execution (TALink before Digital2).
enum TorvaneOrx4nTriggerSourceEnum : int32_t {
  TorvaneOrx4nTriggerSourceImmediate = 0,
  TorvaneOrx4nTriggerSourceSwFunc = 1,
  TorvaneOrx4nTriggerSourceTALink = 2,
  TorvaneOrx4nTriggerSourceDigital2 = 3,
  TorvaneOrx4nTriggerSourceMSync = 4,
};

// Declared for clients; no member takes it.
enum TorvaneOrx4nSequenceGroupEnum : int32_t {
  TorvaneOrx4nSequenceGroupAcquire = 0,
  TorvaneOrx4nSequenceGroupProgram = 1,
};

// Response speed.
enum TorvaneOrx4nResponseSpeedEnum : int32_t {
  TorvaneOrx4nResponseSpeedNormal = 0,
  TorvaneOrx4nResponseSpeedFast = 1,
};

// Quantity in a data-logger record.
enum TorvaneOrx4nDataFormatEnum : int32_t {
  TorvaneOrx4nDataFormatCurrent = 0,
  TorvaneOrx4nDataFormatVoltage = 1,
  TorvaneOrx4nDataFormatPower = 2,
  TorvaneOrx4nDataFormatETime = 3,
  TorvaneOrx4nDataFormatCapacity = 4,
  TorvaneOrx4nDataFormatEnergy = 5,
};

// Gate of the integrator.
enum TorvaneOrx4nGateEnum : int32_t {
  TorvaneOrx4nGateNone = 0,
  TorvaneOrx4nGateLoadOn = 1,
  TorvaneOrx4nGateProgramRun = 2,
};

// Transition into a program step.
enum TorvaneOrx4nTransientEnum : int32_t {
  TorvaneOrx4nTransientImmediate = 0,
  TorvaneOrx4nTransientRamp = 1,
};

// Trigger source of data acquisition (Digital2 before TALink, unlike
// TorvaneOrx4nTriggerSourceEnum).
enum TorvaneOrx4nTriggerAcquireSourceEnum : int32_t {
  TorvaneOrx4nTriggerAcquireSourceImmediate = 0,
  TorvaneOrx4nTriggerAcquireSourceSwFunc = 1,
  TorvaneOrx4nTriggerAcquireSourceDigital2 = 2,
  TorvaneOrx4nTriggerAcquireSourceTALink = 3,
  TorvaneOrx4nTriggerAcquireSourceMSync = 4,
  TorvaneOrx4nTriggerAcquireSourceLoadOff = 5,
};

// Trigger source of transients.
enum TorvaneOrx4nTriggerTransientSourceEnum : int32_t {
  TorvaneOrx4nTriggerTransientSourceImmediate = 0,
  TorvaneOrx4nTriggerTransientSourceBus = 1,
  TorvaneOrx4nTriggerTransientSourceDigital2 = 2,
  TorvaneOrx4nTriggerTransientSourceMSync = 3,
};

// The driver's own error HRESULTs, declared for clients.
enum TorvaneOrx4nErrorCodesEnum : int32_t {
  E_TORVANEORX4N_IO_GENERAL = static_cast<int32_t>(0x80044214u),
  E_TORVANEORX4N_IO_TIMEOUT = static_cast<int32_t>(0x80044215u),
  E_TORVANEORX4N_MODEL_NOT_SUPPORTED = static_cast<int32_t>(0x80044216u),
};
