/* A host written against include/Xelo.h alone. The build compiles this file
 * as C99 and as C++11, with 4- and 8-byte pointers, warnings as errors; it is
 * never linked, so the driver's functions only need to be declared. */
#include "Xelo.h"

/* Numbers hosts rely on, as the host interface fixes them. */
XELO_STATIC_CHECK(XeloResultOk == 0, ok_is_0);
XELO_STATIC_CHECK(XeloResultInvalidHandle == 5, invalid_handle_is_5);
XELO_STATIC_CHECK(XeloResultLogicError == 200, logic_error_is_200);
XELO_STATIC_CHECK(XeloResultAssertInsufficientBufferSize == 304, insufficient_buffer_is_304);
XELO_STATIC_CHECK(XELO_OPTION_MASK(XeloOptionText) == 1, option_text_is_bit_0);
XELO_STATIC_CHECK(XELO_OPTION_MASK(XeloOptionCashRegValue) == ((uint64_t)1 << 27), cash_reg_value_is_bit_27);
XELO_STATIC_CHECK(XELO_OPTION_MASK(XeloOptionUseLineRounding) == ((uint64_t)1 << 53), line_rounding_is_bit_53);
XELO_STATIC_CHECK(XeloButtonOK == 4 && XeloButtonHelp == 0x400, button_bits);
XELO_STATIC_CHECK(XeloFieldsAll ==
                      (XeloFieldNotReadyBusy | XeloFieldCannotPrintUnfisc | XeloFieldQueueSize | XeloFieldDrawerOpened |
                       XeloFieldPaperStatus | XeloFieldShiftState | XeloFieldSerialNum | XeloFieldLastShiftNum |
                       XeloFieldLastDocNum | XeloFieldLastReceiptNum | XeloFieldSaledValue |
                       XeloFieldEKLZnearEndOFDunSent | XeloFieldCashRegValue | XeloFieldInternalDT |
                       XeloFieldProgramDTmin | XeloFieldEKLZdaysNearEnd),
                  all_fields);

#ifdef XELO_EXPECT_CHECK_FAILURE
/* The build expects this translation unit to be refused: proves that a
 * wrong layout cannot slip through the compile-time checks. */
XELO_STATIC_CHECK(sizeof(XeloStatus) == 121, deliberately_wrong);
#endif

/* The callback a host registers. */
static void XELO_CALL OnDialog(void* module, int32_t number, int32_t one, int32_t alsoOne, void* request) {
  XeloDialogRequest* dialog = (XeloDialogRequest*)request;
  (void)module;
  (void)number;
  (void)one;
  (void)alsoOne;
  dialog->Result = (dialog->Buttons & XeloButtonYes) ? XeloAnswerYes : XeloAnswerOk;
}

/* Every declaration used as a host uses it; addresses only, nothing called. */
int32_t XeloHeaderUse(int32_t number) {
  XeloStatus status;
  XeloLogicError info;
  char answer[16];
  char* answerPtr = answer;
  uint64_t options = 0;
  int32_t filled = 0;
  XeloInterfaceCallback callback = &OnDialog;
  XeloPropCallback prop = 0;
  int32_t(XELO_CALL * init)(int32_t, const char*, XeloInterfaceCallback, XeloPropCallback) = &XeloInit;
  int32_t(XELO_CALL * getStatus)(int32_t, XeloStatus*, int32_t) = &XeloGetStatus;
  int32_t(XELO_CALL * fiscal)(int32_t, const char*, XeloStatus*, int32_t*) = &XeloFiscalDocument;
  int32_t(XELO_CALL * menu)(int32_t, const char*, char**) = &XeloMenuOperation;
  int32_t(XELO_CALL * getOptions)(int32_t, uint64_t*, unsigned char*, int32_t, unsigned char*, int32_t, unsigned char*,
                                  int32_t) = &XeloGetOptions;
  void(XELO_CALL * lastError)(int32_t, XeloLogicError*) = &XeloGetLastLogicError;
  int32_t(XELO_CALL * maxProtocol)(void) = &XeloMaxProtocolSupported;
  status.Size = (int32_t)sizeof status;
  status.XMLBuffer = answer;
  status.XMLBufferSize = (int32_t)sizeof answer;
  info.Size = XeloLogicErrorSize;
  (void)init;
  (void)getStatus;
  (void)fiscal;
  (void)menu;
  (void)getOptions;
  (void)lastError;
  (void)maxProtocol;
  (void)callback;
  (void)prop;
  (void)answerPtr;
  (void)options;
  (void)filled;
  (void)info;
  return number == 0 ? XeloResultOk : status.Size + XeloFieldsAll;
}
