/* XeloViki driver: the host interface.
 *
 * Fifteen functions with C linkage, the records they exchange through
 * pointers, the host's dialog callback and the numbers of the interface
 * (result codes, status field mask, option bits). A host needs this header
 * and nothing else; it compiles as C99 and as C++11, for 32- and 64-bit
 * targets. On 32-bit Windows the functions use stdcall and are exported by
 * their undecorated names.
 *
 * Records are packed and little-endian. Numbers are 32-bit everywhere;
 * pointers are the target's width, so in 64-bit builds XeloStatus is 4 bytes
 * longer (see below). The host owns every buffer it passes; the driver never
 * keeps a host pointer after the call returns, except the two callbacks.
 *
 * The reference for integrators is docs/api.md.
 *
 * This header depends on nothing of the driver, so every part of the driver
 * may include it: the layouts and numbers below are the ones it uses.
 */
#ifndef XELO_H
#define XELO_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define XELO_CALL __stdcall
#  if defined(XELO_BUILDING_DLL)
#    define XELO_API __declspec(dllexport)
#  else
#    define XELO_API
#  endif
#else
#  define XELO_CALL
#  if defined(XELO_BUILDING_DLL)
#    define XELO_API __attribute__((visibility("default")))
#  else
#    define XELO_API
#  endif
#endif

/* Compile-time check usable at file scope in C99 and C++. */
#if defined(__cplusplus)
#  define XELO_STATIC_CHECK(cond, name) static_assert(cond, #  name)
#else
#  define XELO_STATIC_CHECK(cond, name) typedef char XeloCheck_##name[(cond) ? 1 : -1]
#endif

/* ---- result codes -----------------------------------------------------------
 * Every function that works on an instance returns one of these. The list
 * gives each code's name (as the driver's log and XeloGetLastLogicError's
 * users see it) and its number; XELO_RESULT_LIST(X) expands X(Name, Number)
 * once per code, in ascending order. */
/* clang-format off */
#define XELO_RESULT_LIST(X)                    \
  X(Ok, 0)                                     \
  X(PortAlreadyUsed, 1)                        \
  X(IllegalOS, 2)                              \
  X(ProtocolNotSupported, 3)                   \
  X(FunctionNotSupported, 4)                   \
  X(InvalidHandle, 5)                          \
  X(PortOpenError, 6)                          \
  X(PortBadBaud, 7)                            \
  X(InternalException, 8)                      \
  X(LowNotReady, 101)                          \
  X(LowSendError, 102)                         \
  X(LowAnswerTimeout, 103)                     \
  X(LowInactiveOnExec, 104)                    \
  X(LowBadAnswer, 105)                         \
  X(LowInternalError, 106)                     \
  X(LogicError, 200)                           \
  X(Logic24hour, 201)                          \
  X(LogicPrinterNotReady, 202)                 \
  X(LogicPaperOut, 203)                        \
  X(LogicBadAnswerFormat, 204)                 \
  X(LogicShiftAlreadyOpened, 205)              \
  X(AssertItemsPaysDifferent, 301)             \
  X(AssertInvalidXMLInitializationParams, 302) \
  X(AssertInvalidXMLParams, 303)               \
  X(AssertInsufficientBufferSize, 304)
/* clang-format on */

/* XeloResultOk = 0, XeloResultPortAlreadyUsed = 1, ... */
#define XELO_RESULT_ENUM_ITEM_(name, number) XeloResult##name = number,
enum XeloResultCode { XELO_RESULT_LIST(XELO_RESULT_ENUM_ITEM_) };
#undef XELO_RESULT_ENUM_ITEM_

/* ---- status field mask ------------------------------------------------------
 * NeededFields of XeloGetStatus and FilledFields of XeloFiscalDocument. Some
 * bits cover several fields of the record. */
enum XeloStatusFieldBit {
  XeloFieldNotReadyBusy = 0x2, /* NotReady, Busy */
  XeloFieldCannotPrintUnfisc = 0x4,
  XeloFieldQueueSize = 0x8,
  XeloFieldDrawerOpened = 0x10,
  XeloFieldPaperStatus = 0x20,
  XeloFieldShiftState = 0x100,
  XeloFieldSerialNum = 0x200,
  XeloFieldLastShiftNum = 0x400,
  XeloFieldLastDocNum = 0x800,
  XeloFieldLastReceiptNum = 0x1000,
  XeloFieldSaledValue = 0x2000,
  XeloFieldEKLZnearEndOFDunSent = 0x4000, /* EKLZnearEnd, OFDunSentCount, OFDoldestUnSent */
  XeloFieldCashRegValue = 0x8000,
  XeloFieldInternalDT = 0x10000,
  XeloFieldProgramDTmin = 0x20000,
  XeloFieldEKLZdaysNearEnd = 0x40000,
  XeloFieldsAll = 0x7FF3E
};

/* ---- driver options ---------------------------------------------------------
 * XeloGetOptions sets bit n of the 64-bit option mask for every option n the
 * driver supports. XELO_OPTION_LIST(X) expands X(Name, Bit) once per option. */
/* clang-format off */
#define XELO_OPTION_LIST(X)                                                                        \
  X(Text, 0) X(ZeroReceipt, 1) X(DeleteReceipt, 2) X(ZReport, 3) X(MoneyInOut, 4) X(XReport, 5)      \
  X(SpecialReport, 6) X(ZeroSale, 7) X(Program, 8) X(FullLastShift, 9) X(AllMoneyOut, 10)           \
  X(TextInReceipt, 11) X(BarCodeInNotFisc, 12) X(ZClearMoney, 13) X(CheckCopy, 14) X(TextInLine, 15) \
  X(ItemDepartments, 16) X(OnlyFixed, 17) X(TextOpenShift, 18) X(DrawerOpen, 19) X(DrawerState, 20) \
  X(CustomerDisplay, 21) X(Slip, 22) X(CalcChange, 23) X(ZWhenClosedShift, 24) X(AbsDiscountSum, 25) \
  X(FiscInvoice, 26) X(CashRegValue, 27) X(FixedNames, 28) X(DeleteReturn, 29) X(DiscWithTaxes, 30)  \
  X(CanIgnoreTaxes, 31) X(AbsItemDiscount, 32) X(AbsItemMarkup, 33) X(AbsMarkupSum, 34)             \
  X(MaxOneMarkupDiscount, 35) X(Bill, 36) X(CreateCloseOrder, 37) X(Correction, 38)                 \
  X(ReturnReceipt, 39) X(PayUngrouped, 40) X(Logger, 41) X(WorkWithoutPaper, 42)                    \
  X(CorrectPriceToPay, 43) X(RoundDiscountOnly, 44) X(CorrectionReceipt, 45)                        \
  X(ManyCashInOutPayments, 46) X(OpenShiftReport, 47) X(CancelOrder, 48) X(CancelBill, 49)          \
  X(CheckMarking, 50) X(CorrectionReceipt2, 51) X(GetDocumentData, 52) X(UseLineRounding, 53)
/* clang-format on */

/* XeloOptionText = 0, ..., XeloOptionUseLineRounding = 53: bit numbers. */
#define XELO_OPTION_ENUM_ITEM_(name, bit) XeloOption##name = bit,
enum XeloOptionBit { XELO_OPTION_LIST(XELO_OPTION_ENUM_ITEM_) };
enum { XeloOptionCount = 54 };
#undef XELO_OPTION_ENUM_ITEM_
/* The option mask value of an option: XELO_OPTION_MASK(XeloOptionCashRegValue). */
#define XELO_OPTION_MASK(bit) (((uint64_t)1) << (bit))

/* ---- host dialogs -------------------------------------------------------- */
enum XeloDialogKind {
  XeloDialogWarning = 0,
  XeloDialogError = 1,
  XeloDialogInformation = 2,
  XeloDialogConfirmation = 3,
  XeloDialogCustom = 4,
  XeloDialogZRepConfirm = 5
};

/* Buttons of a dialog: bit n offers button n. XELO_BUTTON_LIST(X) expands
 * X(Name, Bit, Answer), Answer being the dialog result the button stands for. */
/* clang-format off */
#define XELO_BUTTON_LIST(X) \
  X(Yes, 0, 6)              \
  X(No, 1, 7)               \
  X(OK, 2, 1)               \
  X(Cancel, 3, 2)           \
  X(Abort, 4, 3)            \
  X(Retry, 5, 4)            \
  X(Ignore, 6, 5)           \
  X(All, 7, 8)              \
  X(NoToAll, 8, 9)          \
  X(YesToAll, 9, 10)        \
  X(Help, 10, 0)
/* clang-format on */

/* XeloButtonYes = 0x1, ..., XeloButtonHelp = 0x400: the bits themselves. */
#define XELO_BUTTON_ENUM_ITEM_(name, bit, answer) XeloButton##name = 1 << (bit),
enum XeloDialogButton { XELO_BUTTON_LIST(XELO_BUTTON_ENUM_ITEM_) };
enum { XeloButtonCount = 11 };
#undef XELO_BUTTON_ENUM_ITEM_

/* What the host writes into XeloDialogRequest.Result. */
enum XeloDialogResult {
  XeloAnswerNone = 0,
  XeloAnswerOk = 1,
  XeloAnswerCancel = 2,
  XeloAnswerAbort = 3,
  XeloAnswerRetry = 4,
  XeloAnswerIgnore = 5,
  XeloAnswerYes = 6,
  XeloAnswerNo = 7,
  XeloAnswerAll = 8,
  XeloAnswerNoToAll = 9,
  XeloAnswerYesToAll = 10,
  XeloAnswerTimeout = 254,
  XeloAnswerInternalError = 255
};

/* ---- sizes ----------------------------------------------------------------- */
enum XeloSizes {
  /* Bytes of the buffers XeloInitXML (XmlReturn) and XeloMenuOperation
   * (*Answer) write into, the closing NUL included. */
  XeloXmlAnswerSize = 524288,
  XeloLogicErrorSize = 520,
  XeloDialogRequestSize = 528,
  /* XeloStatus with 4-byte pointers; 124 with 8-byte ones. */
  XeloStatusSize32 = 120
};

#pragma pack(push, 1)

/* A date and time in XeloStatus: whole days since 1899-12-30, then
 * milliseconds since midnight (the register's local time). */
typedef struct XeloDateTime {
  int32_t Days;
  int32_t MSecs;
} XeloDateTime;

/* The status record of XeloGetStatus and XeloFiscalDocument. The host owns it
 * and sets Size to the bytes it knows; the driver reads and writes at most
 * min(Size, sizeof(XeloStatus)) bytes and never a field that ends beyond
 * Size. Offsets are those of 32-bit builds (120 bytes); with 8-byte pointers
 * XMLBuffer is 8 bytes wide and every later field is 4 bytes further on
 * (124 bytes). Booleans are 0 or 1. */
typedef struct XeloStatus {
  int32_t Size;                 /*   0 */
  uint8_t NotReady;             /*   4 */
  uint8_t Busy;                 /*   5 */
  uint8_t CannotPrintUnfisc;    /*   6 */
  int32_t QueueSize;            /*   7 */
  uint8_t DrawerOpened;         /*  11 */
  uint8_t ShiftState;           /*  12: 0 closed, 1 open, 2 open for over 24 hours */
  unsigned char SerialNum[36];  /*  13: length byte and up to 35 characters */
  uint16_t LastShiftNum;        /*  49 */
  int32_t LastDocNum;           /*  51 */
  int32_t LastReceiptNum;       /*  55 */
  int64_t SaledValue;           /*  59: hundredths */
  int64_t CashRegValue;         /*  67: hundredths */
  int32_t PaperStatus;          /*  75: bit 0 out, 1 low, 2 door open, 7 other error (code in bits 8..) */
  char* XMLBuffer;              /*  79: host memory for an XML answer, or null */
  int32_t XMLBufferSize;        /*  83: bytes at XMLBuffer; the bytes needed after a 304 */
  uint8_t EKLZnearEnd;          /*  87 */
  int32_t OFDunSentCount;       /*  88 */
  XeloDateTime OFDoldestUnSent; /*  92 */
  XeloDateTime InternalDT;      /* 100 */
  XeloDateTime ProgramDTmin;    /* 108 */
  int32_t EKLZdaysNearEnd;      /* 116 */
} XeloStatus;

/* Written by XeloGetLastLogicError. */
typedef struct XeloLogicError {
  int32_t Size;                /*   0: 520 */
  int32_t Code;                /*   4: the last call's result code */
  unsigned char Text[256];     /*   8: its message, length byte first, system ANSI code page */
  unsigned char TextUtf8[256]; /* 264: the same message in UTF-8, length byte first */
} XeloLogicError;

/* The dialog the driver asks the host to show; lives on the driver's stack
 * for the duration of the callback only. No pointers: 528 bytes in every
 * build. */
typedef struct XeloDialogRequest {
  int32_t Size;               /*   0: 528 */
  unsigned char Message[256]; /*   4: length byte, then the text in the dialog code page */
  unsigned char Caption[256]; /* 260: same form; length 0 when there is none */
  uint8_t Kind;               /* 516: XeloDialogKind */
  uint8_t ShowHere;           /* 517: 0 or 1 */
  uint16_t Buttons;           /* 518: XeloDialogButton bits */
  int32_t Result;             /* 520: 0 on the call; the host writes a XeloDialogResult */
  int32_t DialogParam;        /* 524: -1 */
} XeloDialogRequest;

#pragma pack(pop)

/* Bytes every field after XMLBuffer moves with 8-byte pointers. */
#define XELO_PTR_EXTRA_ (sizeof(void*) - 4)
XELO_STATIC_CHECK(sizeof(void*) == 4 || sizeof(void*) == 8, pointers_4_or_8_bytes);
XELO_STATIC_CHECK(sizeof(XeloDateTime) == 8, XeloDateTime_size);
XELO_STATIC_CHECK(offsetof(XeloStatus, Size) == 0, XeloStatus_Size);
XELO_STATIC_CHECK(offsetof(XeloStatus, NotReady) == 4, XeloStatus_NotReady);
XELO_STATIC_CHECK(offsetof(XeloStatus, Busy) == 5, XeloStatus_Busy);
XELO_STATIC_CHECK(offsetof(XeloStatus, CannotPrintUnfisc) == 6, XeloStatus_CannotPrintUnfisc);
XELO_STATIC_CHECK(offsetof(XeloStatus, QueueSize) == 7, XeloStatus_QueueSize);
XELO_STATIC_CHECK(offsetof(XeloStatus, DrawerOpened) == 11, XeloStatus_DrawerOpened);
XELO_STATIC_CHECK(offsetof(XeloStatus, ShiftState) == 12, XeloStatus_ShiftState);
XELO_STATIC_CHECK(offsetof(XeloStatus, SerialNum) == 13, XeloStatus_SerialNum);
XELO_STATIC_CHECK(offsetof(XeloStatus, LastShiftNum) == 49, XeloStatus_LastShiftNum);
XELO_STATIC_CHECK(offsetof(XeloStatus, LastDocNum) == 51, XeloStatus_LastDocNum);
XELO_STATIC_CHECK(offsetof(XeloStatus, LastReceiptNum) == 55, XeloStatus_LastReceiptNum);
XELO_STATIC_CHECK(offsetof(XeloStatus, SaledValue) == 59, XeloStatus_SaledValue);
XELO_STATIC_CHECK(offsetof(XeloStatus, CashRegValue) == 67, XeloStatus_CashRegValue);
XELO_STATIC_CHECK(offsetof(XeloStatus, PaperStatus) == 75, XeloStatus_PaperStatus);
XELO_STATIC_CHECK(offsetof(XeloStatus, XMLBuffer) == 79, XeloStatus_XMLBuffer);
XELO_STATIC_CHECK(offsetof(XeloStatus, XMLBufferSize) == 83 + XELO_PTR_EXTRA_, XeloStatus_XMLBufferSize);
XELO_STATIC_CHECK(offsetof(XeloStatus, EKLZnearEnd) == 87 + XELO_PTR_EXTRA_, XeloStatus_EKLZnearEnd);
XELO_STATIC_CHECK(offsetof(XeloStatus, OFDunSentCount) == 88 + XELO_PTR_EXTRA_, XeloStatus_OFDunSentCount);
XELO_STATIC_CHECK(offsetof(XeloStatus, OFDoldestUnSent) == 92 + XELO_PTR_EXTRA_, XeloStatus_OFDoldestUnSent);
XELO_STATIC_CHECK(offsetof(XeloStatus, InternalDT) == 100 + XELO_PTR_EXTRA_, XeloStatus_InternalDT);
XELO_STATIC_CHECK(offsetof(XeloStatus, ProgramDTmin) == 108 + XELO_PTR_EXTRA_, XeloStatus_ProgramDTmin);
XELO_STATIC_CHECK(offsetof(XeloStatus, EKLZdaysNearEnd) == 116 + XELO_PTR_EXTRA_, XeloStatus_EKLZdaysNearEnd);
XELO_STATIC_CHECK(sizeof(XeloStatus) == XeloStatusSize32 + XELO_PTR_EXTRA_, XeloStatus_size);
XELO_STATIC_CHECK(offsetof(XeloLogicError, Code) == 4, XeloLogicError_Code);
XELO_STATIC_CHECK(offsetof(XeloLogicError, Text) == 8, XeloLogicError_Text);
XELO_STATIC_CHECK(offsetof(XeloLogicError, TextUtf8) == 264, XeloLogicError_TextUtf8);
XELO_STATIC_CHECK(sizeof(XeloLogicError) == XeloLogicErrorSize, XeloLogicError_size);
XELO_STATIC_CHECK(offsetof(XeloDialogRequest, Message) == 4, XeloDialogRequest_Message);
XELO_STATIC_CHECK(offsetof(XeloDialogRequest, Caption) == 260, XeloDialogRequest_Caption);
XELO_STATIC_CHECK(offsetof(XeloDialogRequest, Kind) == 516, XeloDialogRequest_Kind);
XELO_STATIC_CHECK(offsetof(XeloDialogRequest, ShowHere) == 517, XeloDialogRequest_ShowHere);
XELO_STATIC_CHECK(offsetof(XeloDialogRequest, Buttons) == 518, XeloDialogRequest_Buttons);
XELO_STATIC_CHECK(offsetof(XeloDialogRequest, Result) == 520, XeloDialogRequest_Result);
XELO_STATIC_CHECK(offsetof(XeloDialogRequest, DialogParam) == 524, XeloDialogRequest_DialogParam);
XELO_STATIC_CHECK(sizeof(XeloDialogRequest) == XeloDialogRequestSize, XeloDialogRequest_size);

#ifdef __cplusplus
extern "C" {
#endif

/* The host's dialog callback: called on the thread of the driver call that
 * shows the dialog, with the driver module's handle, the instance number,
 * 1, 1 and the address of a XeloDialogRequest. The host writes its answer
 * into Result before returning and must not keep the address. */
typedef void(XELO_CALL* XeloInterfaceCallback)(void* module, int32_t number, int32_t one, int32_t alsoOne,
                                               void* request);
/* Kept by the driver and never called. */
typedef void* XeloPropCallback;

/* Creates instance Number: reads the driver parameters (XmlParams: XML text
 * or the name of a file holding it), opens the port and identifies the
 * register. Returns a result code; 5 when Number is already in use. The
 * instance exists whatever else it returns and must be released with
 * XeloDone. The callbacks are kept for the instance's life. */
XELO_API int32_t XELO_CALL XeloInit(int32_t Number, const char* XmlParams, XeloInterfaceCallback InterfaceCallback,
                                    XeloPropCallback PropCallback);
/* XeloInit, and when XmlReturn is not null the "XeloInitXMLReturn" document
 * (options, name, version) written there, NUL-terminated, cut to fit the
 * host's XeloXmlAnswerSize bytes; the empty string when the start failed. */
XELO_API int32_t XELO_CALL XeloInitXML(int32_t Number, const char* XmlParams, XeloInterfaceCallback InterfaceCallback,
                                       XeloPropCallback PropCallback, char* XmlReturn);
/* Releases instance Number (closes its port, ends its log); nothing when it
 * has no instance. Waits for a call in progress on the instance. */
XELO_API void XELO_CALL XeloDone(int32_t Number);
/* Asks the register for the fields whose bits are in NeededFields
 * (XeloStatusFieldBit) and writes them into the host's Status. A field the
 * register did not give gets its default; the result code says whether the
 * query worked. Status null: 304. */
XELO_API int32_t XELO_CALL XeloGetStatus(int32_t Number, XeloStatus* Status, int32_t NeededFields);
/* Carries out a FiscalDocument (XML text or file name): receipts, corrections,
 * cash in and out, reports, marking checks. Writes the fields it learnt into
 * Status (null: 304) and their bits into *FilledFields when FilledFields is
 * not null. A marking check's answer goes to Status->XMLBuffer followed by
 * two NULs; when XMLBufferSize is too small it becomes the size needed and,
 * without FilledFields, the call returns 304. */
XELO_API int32_t XELO_CALL XeloFiscalDocument(int32_t Number, const char* XmlDoc, XeloStatus* Status,
                                              int32_t* FilledFields);
/* Prints an Unfiscal document (XML text or file name). Flags are only
 * logged. Returns a result code. */
XELO_API int32_t XELO_CALL XeloUnfiscalPrint(int32_t Number, const char* XmlDoc, int32_t Flags);
/* An Unfiscal document for the customer display. Flags are only logged.
 * Returns a result code. */
XELO_API int32_t XELO_CALL XeloCustomerDisplay(int32_t Number, const char* XmlDoc, int32_t Flags);
/* Programs the register from a ProgramFR document (XML text or file name):
 * clock, taxes, departments. Returns a result code. */
XELO_API int32_t XELO_CALL XeloProgram(int32_t Number, const char* XmlDoc);
/* Opens cash drawer Drawer. Returns a result code. */
XELO_API int32_t XELO_CALL XeloOpenDrawer(int32_t Number, int32_t Drawer);
/* Z-report data into Buffer (*Size bytes in, bytes needed out). This
 * register family has none: returns 106 with *Size 0. Size null: 304. */
XELO_API int32_t XELO_CALL XeloGetZReportData(int32_t Number, void* Buffer, int32_t* Size);
/* Carries out a MenuOperation document and writes the MENUOPERATIONRESULT
 * answer, NUL-terminated and cut to XeloXmlAnswerSize bytes, into the host
 * buffer whose address *Answer holds (*Answer null: no answer is written;
 * Answer null: 304). Returns a result code. */
XELO_API int32_t XELO_CALL XeloMenuOperation(int32_t Number, const char* XmlDoc, char** Answer);
/* The supported options as a mask (XELO_OPTION_MASK bits) and the driver's
 * name, version and a message as length-prefixed strings: each buffer takes
 * a length byte and at most its Max (0..255) characters, so Max + 1 bytes.
 * Without an instance only Message is written ("No device initialized") and
 * 5 is returned; a null pointer among the four gives 304. */
XELO_API int32_t XELO_CALL XeloGetOptions(int32_t Number, uint64_t* Options, unsigned char* DriverName,
                                          int32_t DriverNameMax, unsigned char* VersionInfo, int32_t VersionInfoMax,
                                          unsigned char* Message, int32_t MessageMax);
/* The code and message of the last call that ended on the instance, into
 * the host's Info; nothing when the number has no instance. Never waits for
 * a call in progress. */
XELO_API void XELO_CALL XeloGetLastLogicError(int32_t Number, XeloLogicError* Info);
/* The highest host protocol version the driver speaks (the minor number of
 * its file version: 67). Needs no instance. */
XELO_API int32_t XELO_CALL XeloMaxProtocolSupported(void);
/* Tells the driver the host has finished its own start-up. */
XELO_API void XELO_CALL XeloStarted(int32_t Number);

#ifdef __cplusplus
}
#endif

#endif /* XELO_H */
